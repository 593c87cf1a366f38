# One MariaDB server for a whole bats file, for cases that run the commands
# against it: started once in setup_file from Debian's packages
# (tests/mariadb/server.sh, outside the namespace, on a socket in a folder
# anyone may enter), and for each case the database talvex and its helper
# databases dropped, and a configuration written that points at the socket.
# The file names "# requires: ../mariadb/fetch.sh", so that without the
# packages it is skipped with the reason.
#
#   setup_file() { mdb_file_setup; }
#   teardown_file() { mdb_file_teardown; }
#   setup() { tv_setup; mdb_case_setup; }

mdb_file_setup() {
  # shellcheck source=../../mariadb/server.sh
  . "$BATS_TEST_DIRNAME/../mariadb/server.sh"
  mdb_fetch >/dev/null
  MDB_CASE=$(mktemp -d "$(mdb_tmp)/talvex-e2e-mdb.XXXXXX")
  # Nobody's runs reach the socket too.
  chmod 755 "$MDB_CASE"
  # The server must not hold bats' own descriptors open.
  mdb_start "$MDB_CASE" >/dev/null 3>&-
  export MDB_CASE
}

mdb_file_teardown() {
  mdb_stop
  rm -rf "$MDB_CASE"
}

mdb_client() { "$MDB_ROOT/usr/bin/mariadb" --no-defaults --socket="$MDB_SOCKET" -uroot -N -B "$@"; }

mdb_case_setup() {
  mdb_client -e "DROP DATABASE IF EXISTS talvex; DROP DATABASE IF EXISTS talvex__stage;
    DROP DATABASE IF EXISTS talvex__old; DROP USER IF EXISTS 'reader'@'localhost'"
  # The client library of the server's own packages.
  TV_ENV=("LD_LIBRARY_PATH=$MDB_ROOT/usr/lib/x86_64-linux-gnu")
  mdb_config
}

# mdb_config [USER]: /etc/talvex/talvex.yaml for the server, as USER (root).
mdb_config() {
  mkdir -p "$TV_CASE/etc/talvex"
  cat >"$TV_CASE/etc/talvex/talvex.yaml" <<YAML
db:
  type: mariadb
  socket: $MDB_SOCKET
  user: ${1:-root}
  name: talvex
YAML
}
