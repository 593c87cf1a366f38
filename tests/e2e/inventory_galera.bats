#!/usr/bin/env bats
# Two head nodes adding nodes at once, each with `talvex node add` through its
# own server of a two-server Galera cluster: overlapping ranges, so that most
# commands of one collide with a command of the other. Locks do not reach
# from one server to the other; what must hold is that every name exists once
# on both servers, that each command that reported success has all its nodes
# there, and that a refused one added none.
#
# The cluster is tests/mariadb/galera.sh's, run for the whole file: its
# servers live in a network namespace of their own as an unprivileged user,
# but listen on Unix sockets under /dev/shm, which the cases' mount
# namespaces see as well, so the commands reach them as they would any server.
# requires: ../mariadb/fetch.sh --galera >/dev/null && { unshare --net true 2>/dev/null || { echo "no network namespace can be had for the Galera servers" >&2; exit 77; }; }

load lib/talvex

setup_file() {
  # shellcheck source=../mariadb/server.sh
  . "$BATS_TEST_DIRNAME/../mariadb/server.sh"
  mdb_fetch --galera >/dev/null
  GALERA_CTL=$(mktemp -d "$(mdb_tmp)/talvex-e2e-galera.XXXXXX")
  export GALERA_CTL
  # galera.sh stops the servers when the command it runs ends: here, when
  # teardown_file asks for it.
  "$BATS_TEST_DIRNAME/../mariadb/galera.sh" run bash -c \
    'printf "%s\n%s\n" "$GALERA_SOCKET1" "$GALERA_SOCKET2" >"$0/sockets.tmp" && mv "$0/sockets.tmp" "$0/sockets"
     while [ ! -e "$0/stop" ]; do sleep 0.1; done' "$GALERA_CTL" >"$GALERA_CTL/log" 2>&1 3>&- &
  GALERA_HOLDER=$!
  export GALERA_HOLDER
  local i
  for ((i = 0; i < 900; i++)); do
    [ -e "$GALERA_CTL/sockets" ] && break
    kill -0 "$GALERA_HOLDER" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$GALERA_CTL/sockets" ] || { cat "$GALERA_CTL/log" >&2; false; }
  GALERA_SOCKET1=$(sed -n 1p "$GALERA_CTL/sockets")
  GALERA_SOCKET2=$(sed -n 2p "$GALERA_CTL/sockets")
  export GALERA_SOCKET1 GALERA_SOCKET2
}

teardown_file() {
  touch "$GALERA_CTL/stop"
  wait "$GALERA_HOLDER" 2>/dev/null || true
  rm -rf "$GALERA_CTL"
}

setup() {
  tv_setup
  TV_ENV=("LD_LIBRARY_PATH=$MDB_ROOT/usr/lib/x86_64-linux-gnu")
  local k
  mkdir -p "$TV_CASE/etc/talvex"
  for k in 1 2; do
    local sock=GALERA_SOCKET$k
    printf 'db:\n  type: mariadb\n  socket: %s\n  user: root\n  name: talvex\n' "${!sock}" \
      >"$TV_CASE/etc/talvex/head$k.yaml"
  done
}
teardown() { tv_teardown; }

# galera_sql K SQL: on server K, after it has applied every write the
# cluster committed before.
galera_sql() {
  local sock=GALERA_SOCKET$1
  "$MDB_ROOT/usr/bin/mariadb" --no-defaults --socket="${!sock}" -uroot -N -B \
    -e "SET SESSION wsrep_sync_wait = 1; $2"
}

@test "the same range through both servers at once: every name once on both, nothing acknowledged lost" {
  tv_run -- --config /etc/talvex/head1.yaml init database
  [ "$status" -eq 0 ]
  tv_run -- --config /etc/talvex/head2.yaml subnet add cluster --network 10.1.0.0/16
  [ "$status" -eq 0 ]

  # Head node 1 adds g[001-020], g[021-040], ...; head node 2 the same
  # ranges shifted by ten, so each of its ranges overlaps two of the other's.
  # A node's address follows from its number on both sides.
  cat >"$TV_CASE/srv/writer.sh" <<'SH'
k=$1 shift=$2
for ((r = 0; r < 15; r++)); do
  first=$((20 * r + 1 + shift)) last=$((20 * r + 20 + shift))
  range=$(printf 'g[%03d-%03d]' "$first" "$last")
  $TV_BIN --config /etc/talvex/head$k.yaml node add "$range" --subnet cluster \
    --ip "10.1.$((first / 256)).$((first % 256))" >/tmp/out.$k.$r 2>&1
  echo "$first $last $? $(grep -o 'Error: .*' /tmp/out.$k.$r | head -n 1)" >>/tmp/results.$k
done
SH
  tv_run --pre "bash /srv/writer.sh 1 0 & bash /srv/writer.sh 2 10 & wait" -- subnet list --config /etc/talvex/head1.yaml
  [ "$status" -eq 0 ]

  # What the commands said: success, or a refusal for a name or an address
  # the other head node got first (or a conflict that outlasted the
  # retries). The server that aborts a local transaction for a replicated
  # one while the transaction is loading the nodes table's trigger reports
  # the interrupted parse as an error in the trigger's body instead of a
  # conflict: a refusal too, counted apart.
  local k first last st why expected="" acked=0 refused=0 trigger=0
  for k in 1 2; do
    while read -r first last st why; do
      if [ "$st" = 0 ]; then
        acked=$((acked + 1))
        expected+=$(seq -f 'g%03g' "$first" "$last")$'\n'
      elif [ "$st" = 1 ] && [[ "$why" == "Error: 节点已存在: "* || "$why" == "Error: 地址已被使用: "* ||
        "$why" == "Error: 数据库写入冲突: "* ]]; then
        refused=$((refused + 1))
      elif [ "$st" = 1 ] && [[ "$why" == "Error: 写入数据库失败: "*"rigger "*"has an error in its body"* ]]; then
        refused=$((refused + 1)) trigger=$((trigger + 1))
      else
        echo "head node $k, g[$first-$last]: status $st: $why" >&2
        return 1
      fi
    done <"$TV_CASE/tmp/results.$k"
  done
  echo "# $acked acknowledged ($(grep -c '^[0-9]* [0-9]* 0 ' "$TV_CASE/tmp/results.1") through server 1), $refused refused ($trigger by a trigger's parse)" >&3
  [ $((acked + refused)) = 30 ]
  [ "$acked" -ge 1 ]
  expected=$(sort -u <<<"${expected%$'\n'}")

  # Both servers hold exactly the nodes of the acknowledged commands, each
  # once, each with its one interface.
  for k in 1 2; do
    tv_assert_eq "$(galera_sql $k 'SELECT name FROM talvex.nodes ORDER BY name')" "$expected"
    [ "$(galera_sql $k 'SELECT COUNT(*) - COUNT(DISTINCT name) FROM talvex.nodes')" = 0 ]
    [ "$(galera_sql $k 'SELECT COUNT(*) FROM talvex.networks')" = "$(wc -l <<<"$expected")" ]
  done
  # And the commands read the same inventory through either.
  tv_run -- --config /etc/talvex/head1.yaml node list -o csv
  local one=$output
  tv_run -- --config /etc/talvex/head2.yaml node list -o csv
  [ "$status" -eq 0 ]
  tv_assert_eq "$output" "$one"
  [ "${#lines[@]}" = $(($(wc -l <<<"$expected") + 1)) ]
}
