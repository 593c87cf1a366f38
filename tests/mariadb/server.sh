#!/usr/bin/env bash
# A real MariaDB server for tests, run from Debian's packages unpacked by
# fetch.sh: no systemd, nothing read from /etc/mysql (--no-defaults), every
# file under one temporary folder, the server a direct child of the shell that
# started it. Source it for the functions, or run it:
#   tests/mariadb/server.sh run CMD [ARGS...]
# starts one server, runs CMD with MDB_SOCKET, MDB_HOST, MDB_PORT, MDB_USER
# (root, no password) and MDB_ROOT set, stops the server and exits with CMD's
# status; 77 when the packages cannot be had or the server does not start.

MDB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The buffer pool and log sized for a test, not for a service.
MDB_SMALL=(--innodb-buffer-pool-size=32M --innodb-log-file-size=8M --skip-name-resolve)
# A test server need not survive a crash of the machine: without flushes
# to disk each DDL statement takes milliseconds rather than tens of them.
MDB_FAST=(--innodb-flush-log-at-trx-commit=0 --innodb-flush-method=nosync --innodb-doublewrite=0 --sync-binlog=0)

# Where a server's folder goes: memory when the machine offers it, where
# creating a table takes a fifth of the time it takes on a disk.
mdb_tmp() {
  if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then echo /dev/shm; else echo "${TMPDIR:-/tmp}"; fi
}

# Sets MDB_ROOT to the unpacked packages; extra arguments go to fetch.sh.
mdb_fetch() {
  MDB_ROOT=$("$MDB_HERE/fetch.sh" "$@") || return $?
  export MDB_ROOT
  export LD_LIBRARY_PATH=$MDB_ROOT/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
}

# The server must be told to run as root when started by root; anyone else
# runs it as themselves.
mdb_user_args() {
  if [ "$(id -u)" = 0 ]; then echo --user=root; fi
}

# A data folder holding only the system tables, made once per cache with
# mariadb-install-db (about a second) and then copied (a few milliseconds).
mdb_template() {
  local template
  template=$(dirname "$MDB_ROOT")/datadir
  # Two tests may start servers at once.
  {
    flock 9
    if [ ! -f "$template/.done" ]; then
      rm -rf "$template" "$template.tmp"
      mkdir -p "$template.tmp"
      "$MDB_ROOT/usr/bin/mariadb-install-db" --no-defaults --basedir="$MDB_ROOT/usr" \
        --datadir="$template.tmp/data" --auth-root-authentication-method=normal --skip-test-db \
        --tmpdir="$template.tmp" $(mdb_user_args) "${MDB_SMALL[@]}" >"$template.tmp/install.log" 2>&1 || {
        cat "$template.tmp/install.log" >&2
        return 1
      }
      touch "$template.tmp/.done"
      mv "$template.tmp" "$template"
    fi
  } 9>"$(dirname "$MDB_ROOT")/.datadir.lock"
  echo "$template/data"
}

# mdb_wait SOCKET PID: until the server answers, it dies, or 30 s pass.
mdb_wait() {
  local sock=$1 pid=$2 i
  for ((i = 0; i < 3000; i++)); do
    "$MDB_ROOT/usr/bin/mariadb" --no-defaults --socket="$sock" -uroot -e 'select 1' >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# mdb_start DIR [SERVER-ARGS...]: a server on the socket DIR/sock, its data in
# DIR/data, its log in DIR/err.log. Without SERVER-ARGS it listens on the
# socket only. Sets MDB_PID and MDB_SOCKET.
mdb_start() {
  local dir=$1 template
  shift
  template=$(mdb_template) || return 1
  mkdir -p "$dir"
  cp -a "$template" "$dir/data"
  MDB_SOCKET=$dir/sock
  if [ ${#MDB_SOCKET} -gt 107 ]; then
    echo "socket path too long for a Unix socket: $MDB_SOCKET" >&2
    return 1
  fi
  local net=(--skip-networking)
  [ $# -gt 0 ] && net=()
  "$MDB_ROOT/usr/sbin/mariadbd" --no-defaults --basedir="$MDB_ROOT/usr" --datadir="$dir/data" \
    --socket="$MDB_SOCKET" --pid-file="$dir/pid" --log-error="$dir/err.log" --tmpdir="$dir" \
    $(mdb_user_args) "${MDB_SMALL[@]}" "${MDB_FAST[@]}" "${net[@]}" "$@" 2>>"$dir/stderr.log" &
  MDB_PID=$!
  export MDB_SOCKET MDB_PID
  if ! mdb_wait "$MDB_SOCKET" "$MDB_PID"; then
    echo "the MariaDB server did not start; its log:" >&2
    cat "$dir/stderr.log" "$dir/err.log" >&2 || true
    mdb_stop
    return 1
  fi
}

# Stops the server started by mdb_start and waits for it: a server left
# unwaited turns into a zombie that still answers kill -0.
mdb_stop() {
  [ -n "${MDB_PID:-}" ] || return 0
  kill -TERM "$MDB_PID" 2>/dev/null || true
  wait "$MDB_PID" 2>/dev/null || true
  MDB_PID=
}

# mdb_sql SQL: runs SQL as root on the server of mdb_start.
mdb_sql() {
  "$MDB_ROOT/usr/bin/mariadb" --no-defaults --socket="$MDB_SOCKET" -uroot -N -B -e "$1"
}

mdb_run() {
  mdb_fetch || return 77
  local status
  MDB_DIR=$(mktemp -d "$(mdb_tmp)/talvex-mdb.XXXXXX")
  trap 'mdb_stop; rm -rf "$MDB_DIR"' EXIT
  trap 'exit 143' TERM INT
  # A network namespace of its own gives the server the usual port without
  # meeting another one; without the right to make one, the socket serves.
  export MDB_HOST= MDB_PORT=
  local args=()
  if [ "${MDB_IN_NETNS:-}" = 1 ]; then
    ip link set lo up
    MDB_HOST=127.0.0.1 MDB_PORT=3306
    args=(--bind-address=127.0.0.1 --port=3306)
  fi
  mdb_start "$MDB_DIR" "${args[@]}" || return 77
  export MDB_USER=root
  set +e
  "$@"
  status=$?
  set -e
  return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case ${1:-} in
    run)
      shift
      # Fetched out here: the namespace has no way out to the package mirror.
      mdb_fetch || exit 77
      if [ "${MDB_IN_NETNS:-}" != 1 ] && [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
        exec env MDB_IN_NETNS=1 unshare --net "$0" run "$@"
      fi
      mdb_run "$@"
      exit $?
      ;;
    *)
      echo "usage: tests/mariadb/server.sh run CMD [ARGS...]" >&2
      exit 2
      ;;
  esac
fi
