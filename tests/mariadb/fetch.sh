#!/usr/bin/env bash
# Unpacks Debian's MariaDB server, client and (with --galera) Galera packages
# into a cache folder, without installing them: the tests run the server from
# there, so the machine keeps no MariaDB service and no /etc/mysql.
#   tests/mariadb/fetch.sh [--galera]   prints the folder that holds usr/
# The folder is $TALVEX_MARIADB_CACHE, by default ~/.cache/talvex/mariadb.
# Exit status 77 when the packages cannot be had (no package lists, no
# network), so that a test calling this can report a skip with the reason.
set -euo pipefail

galera=0
[ "${1:-}" = "--galera" ] && galera=1

cache=${TALVEX_MARIADB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvex/mariadb}
root=$cache/root

packages=(mariadb-server-core mariadb-client-core libaio1 liburing2 libmariadb3 libmariadb-dev)
stamp=$cache/.server
if [ $galera = 1 ]; then
  # The state-transfer scripts (wsrep_sst_*) come with mariadb-server.
  packages+=(galera-4 rsync mariadb-server)
  stamp=$cache/.galera
fi

mkdir -p "$cache"
# Two tests may fetch at once into the same folder.
exec 9>"$cache/.lock"
flock 9
if [ -f "$stamp" ] && [ -x "$root/usr/sbin/mariadbd" ]; then
  echo "$root"
  exit 0
fi

command -v apt-get >/dev/null && command -v dpkg >/dev/null || {
  echo "apt-get and dpkg are needed to fetch the MariaDB packages" >&2
  exit 77
}

mkdir -p "$cache/debs" "$root"
download() { (cd "$cache/debs" && apt-get download -qq "${packages[@]}") >"$cache/download.log" 2>&1; }
if ! download; then
  # A fresh machine may have no package lists yet.
  if [ "$(id -u)" = 0 ]; then apt-get update -qq >&2 || true; fi
  download || {
    cat "$cache/download.log" >&2
    echo "cannot download the MariaDB packages: ${packages[*]}" >&2
    exit 77
  }
fi
for name in "${packages[@]}"; do
  for deb in "$cache/debs/${name}"_*.deb; do
    [ -f "$deb" ] && dpkg -x "$deb" "$root"
  done
done
touch "$stamp"
echo "$root"
