#!/usr/bin/env bash
# A Galera cluster of two MariaDB servers for tests, from Debian's packages
# unpacked by fetch.sh --galera. Both servers listen on 127.0.0.1 inside a
# network namespace of their own (so the ports are always free), run as an
# unprivileged user (rsync's state transfer fails as root) and keep every
# file under one temporary folder. Source it inside such a namespace for the
# functions, or run it as root:
#   tests/mariadb/galera.sh check            start both, replicate a row, stop
#   tests/mariadb/galera.sh run CMD [ARGS]   CMD with GALERA_SOCKET1/2 set (the
#                                            servers also listen on 127.0.0.1:3306/3307)
# Exit status 77 when the packages, root or the namespaces cannot be had.

GALERA_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=server.sh
. "$GALERA_HERE/server.sh"

GALERA_UID=65534
GALERA_PIDS=()

galera_ms() { echo $(($(date +%s%N) / 1000000)); }

# galera_node N DIR EXTRA...: server N (1 or 2) on port 3305+N, group
# communication on 4567+10*(N-1) with the two ports after it for the
# incremental and the full state transfer.
galera_node() {
  local n=$1 dir=$2
  shift 2
  local port=$((3305 + n)) g=$((4567 + 10 * (n - 1)))
  setpriv --reuid=$GALERA_UID --regid=$GALERA_UID --clear-groups \
    env PATH="$GALERA_R/usr/bin:$GALERA_R/usr/sbin:$PATH" LD_LIBRARY_PATH="$GALERA_R/usr/lib/x86_64-linux-gnu" \
    "$GALERA_R/usr/sbin/mariadbd" --no-defaults --basedir="$GALERA_R/usr" --datadir="$dir/data" \
    --socket="$dir/sock" --pid-file="$dir/pid" --log-error="$dir/err.log" --tmpdir="$dir" \
    "${MDB_SMALL[@]}" \
    --wsrep-on=ON --wsrep-provider="$GALERA_R/usr/lib/galera/libgalera_smm.so" --wsrep-cluster-name=t \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --bind-address=127.0.0.1 --port=$port \
    --wsrep-node-address=127.0.0.1:$g --wsrep-sst-receive-address=127.0.0.1:$((g + 2)) \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$g;ist.recv_addr=127.0.0.1:$((g + 1));gcache.size=16M" \
    "$@" 2>>"$dir/stderr.log" &
  GALERA_PIDS+=($!)
}

# galera_synced SOCKET PID: until the server answers as a synced member, it
# dies, or 60 s pass.
galera_synced() {
  local sock=$1 pid=$2 i state
  for ((i = 0; i < 6000; i++)); do
    state=$("$GALERA_R/usr/bin/mariadb" --no-defaults --socket="$sock" -uroot -N -B \
      -e "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT'" 2>/dev/null)
    [ "$state" = Synced ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# galera_start DIR: both servers, the second joining the first by a full
# state transfer. Sets GALERA_SOCKET1, GALERA_SOCKET2, and GALERA_TIMES
# (milliseconds to the first server's start and to the second's joining).
galera_start() {
  local dir=$1 t0 t1 template
  template=$(mdb_template) || return 1
  mkdir -p "$dir/r" "$dir/n1" "$dir/n2/data"
  chmod 755 "$dir"
  # The unpacked packages may lie under a folder the unprivileged user
  # cannot enter.
  mount --bind "$MDB_ROOT" "$dir/r"
  GALERA_R=$dir/r
  cp -a "$template" "$dir/n1/data"
  chown -R $GALERA_UID:$GALERA_UID "$dir/n1" "$dir/n2"
  GALERA_SOCKET1=$dir/n1/sock GALERA_SOCKET2=$dir/n2/sock
  export GALERA_SOCKET1 GALERA_SOCKET2

  t0=$(galera_ms)
  galera_node 1 "$dir/n1" --wsrep-cluster-address=gcomm:// --wsrep-new-cluster
  galera_synced "$GALERA_SOCKET1" "${GALERA_PIDS[0]}" || {
    echo "the first Galera server did not start; its log:" >&2
    cat "$dir/n1/stderr.log" "$dir/n1/err.log" >&2 || true
    return 1
  }
  t1=$(galera_ms)
  galera_node 2 "$dir/n2" --wsrep-cluster-address=gcomm://127.0.0.1:4567 --wsrep-sst-method=rsync
  galera_synced "$GALERA_SOCKET2" "${GALERA_PIDS[1]}" || {
    echo "the second Galera server did not join; the logs:" >&2
    cat "$dir/n2/stderr.log" "$dir/n2/err.log" "$dir/n1/err.log" >&2 || true
    return 1
  }
  GALERA_TIMES="first server $((t1 - t0)) ms, second joined after $(($(galera_ms) - t1)) ms"
  export GALERA_TIMES
}

# Stops the joiner first, then the first server, and waits for both.
galera_stop() {
  local i
  for ((i = ${#GALERA_PIDS[@]} - 1; i >= 0; i--)); do
    kill -TERM "${GALERA_PIDS[i]}" 2>/dev/null || true
    wait "${GALERA_PIDS[i]}" 2>/dev/null || true
  done
  GALERA_PIDS=()
}

galera_sql() {
  local sock=$1
  shift
  "$GALERA_R/usr/bin/mariadb" --no-defaults --socket="$sock" -uroot -N -B -e "$*"
}

galera_check() {
  local t0 got
  galera_sql "$GALERA_SOCKET1" "CREATE DATABASE g; CREATE TABLE g.t (id BIGINT PRIMARY KEY, name VARCHAR(255) NOT NULL UNIQUE) ENGINE=InnoDB"
  t0=$(galera_ms)
  galera_sql "$GALERA_SOCKET2" "INSERT INTO g.t VALUES (1, 'n1')"
  got=$(galera_sql "$GALERA_SOCKET1" "SET SESSION wsrep_sync_wait = 1; SELECT name FROM g.t WHERE id = 1")
  if [ "$got" != n1 ]; then
    echo "the row written on the second server did not reach the first: '$got'" >&2
    return 1
  fi
  echo "galera: $GALERA_TIMES; a row replicated in $(($(galera_ms) - t0)) ms;" \
    "cluster size $(galera_sql "$GALERA_SOCKET1" "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_CLUSTER_SIZE'")"
}

galera_main() {
  local what=$1 status
  shift
  mdb_fetch --galera || return 77
  command -v setpriv >/dev/null || { echo "setpriv is needed to run the servers unprivileged" >&2; return 77; }
  ip link set lo up || return 77
  GALERA_DIR=$(mktemp -d "$(mdb_tmp)/talvex-galera.XXXXXX")
  # The folder goes only once the packages are no longer mounted in it.
  trap 'galera_stop; umount "$GALERA_DIR/r" 2>/dev/null; mountpoint -q "$GALERA_DIR/r" || rm -rf "$GALERA_DIR"' EXIT
  trap 'exit 143' TERM INT
  galera_start "$GALERA_DIR" || return 1
  case $what in
    check) galera_check ;;
    run)
      set +e
      "$@"
      status=$?
      set -e
      return $status
      ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case ${1:-} in
    check | run)
      if [ "${GALERA_IN_NS:-}" != 1 ]; then
        if [ "$(id -u)" != 0 ]; then
          echo "skipped: the Galera servers are started by root, in namespaces of their own" >&2
          exit 77
        fi
        if ! unshare --mount --net --propagation private true 2>/dev/null; then
          echo "skipped: no private mount and network namespace can be had" >&2
          exit 77
        fi
        # Fetched out here: the namespace has no way out to the package mirror.
        mdb_fetch --galera || exit 77
        exec env GALERA_IN_NS=1 unshare --mount --net --propagation private "$0" "$@"
      fi
      galera_main "$@"
      exit $?
      ;;
    *)
      echo "usage: tests/mariadb/galera.sh check | run CMD [ARGS...]" >&2
      exit 2
      ;;
  esac
fi
