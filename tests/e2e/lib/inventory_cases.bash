# The inventory commands end to end, written once for both engines: the cases
# of inventory.bats (SQLite) and inventory_mariadb.bats (a MariaDB server).
# INV_ENGINE says which (sqlite, the default, or mariadb); for mariadb the
# file has started a server and written the configuration (lib/mariadb.bash:
# mdb_client), and the database is talvex on it.
#
# The cases look at the database only through these helpers:
#   sql SQL      one value or a few rows, as text
#   dump         every row of the schema, to compare before and after a
#                refusal (MariaDB keeps its counters of ids past a rollback,
#                so there the rows are compared, not the tables' definitions)
#   no_database  true when nothing of the inventory exists yet

INV_ENGINE=${INV_ENGINE:-sqlite}
INV_TABLES="nodes subnets aliases attributes bootactions distributions firewalls networks partitions publickeys software"

db() { printf '%s' "$TV_CASE/varlib/talvex/talvex.db"; }
sql() {
  if [ "$INV_ENGINE" = mariadb ]; then mdb_client talvex -e "$1"; else sqlite3 -batch "$(db)" "$@"; fi
}
dump() {
  if [ "$INV_ENGINE" = mariadb ]; then
    local t q=""
    for t in $INV_TABLES; do q+="SELECT '$t'; SELECT * FROM $t ORDER BY id; "; done
    mdb_client talvex -e "$q"
  else
    sqlite3 -batch "$(db)" .dump
  fi
}
no_database() {
  if [ "$INV_ENGINE" = mariadb ]; then
    [ "$(mdb_client -e "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'talvex%'")" = 0 ]
  else
    [ ! -e "$(db)" ]
  fi
}
console() { tv_console "$output"; }
json() { python3 -c 'import json,sys; json.load(sys.stdin)'; }

# A database with the subnet "cluster" 10.1.0.0/16 and cn[01-04] on it.
cluster() {
  tv_run -- init database
  [ "$status" -eq 0 ]
  tv_run -- subnet add cluster --network 10.1.0.0/16
  [ "$status" -eq 0 ]
  tv_run -- node add 'cn[01-04]' --cpus 64 --rack 1 --arch x86_64 --subnet cluster --ip 10.1.0.11 \
    --mac 52:54:00:AA:00:11 --alias '%s-ib' --attr gpu=a100
  [ "$status" -eq 0 ]
  tv_assert_eq "$(console)" "[i] ✅ 已添加 4 个节点: cn[01-04]"
}

inv_lifecycle() {
  cluster
  tv_run -- subnet list
  tv_assert_eq "$output" "NAME      NETWORK    NETMASK       PREFIX   ZONE            MTU    SERVE_DNS
cluster   10.1.0.0   255.255.0.0   16       cluster.local   1500   false"

  tv_run -- node add gpu10 --cpus 8
  tv_run -- node add gpu2 --mac 52:54:00:bb:00:01 --device ib0
  tv_run -- node list
  [ "$status" -eq 0 ]
  tv_assert_eq "$output" "NAME    IP          MAC                 SUBNET    CPUS   RACK   RANK   ARCH     OS
cn01    10.1.0.11   52:54:00:aa:00:11   cluster   64     1      0      x86_64
cn02    10.1.0.12   52:54:00:aa:00:12   cluster   64     1      0      x86_64
cn03    10.1.0.13   52:54:00:aa:00:13   cluster   64     1      0      x86_64
cn04    10.1.0.14   52:54:00:aa:00:14   cluster   64     1      0      x86_64
gpu2                52:54:00:bb:00:01             0      0      0
gpu10                                             8      0      0"

  tv_run -- node list 'cn[02-03]' -o csv
  tv_assert_eq "$output" "name,ip,mac,subnet,cpus,rack,rank,arch,os
cn02,10.1.0.12,52:54:00:aa:00:12,cluster,64,1,0,x86_64,
cn03,10.1.0.13,52:54:00:aa:00:13,cluster,64,1,0,x86_64,"

  tv_run -- node show cn02
  [ "$status" -eq 0 ]
  python3 - "$output" <<'PY'
import sys, yaml
n = yaml.safe_load(sys.argv[1])
assert n["name"] == "cn02" and n["cpus"] == 64 and n["aliases"] == ["cn02-ib"], n
assert n["attributes"] == {"gpu": "a100"}, n
i = n["interfaces"][0]
assert (i["device"], i["ip"], i["mac"], i["subnet"]) == ("eth0", "10.1.0.12", "52:54:00:aa:00:12", "cluster"), i
for k in ("boot_action", "distributions", "firewall_rules", "partitions", "public_keys"):
    assert k in n, k
PY

  echo "ssh-ed25519 AAAAC3Nza admin@head" >"$TV_CASE/srv/key.pub"
  tv_run -- node set 'cn[01-03]' --cpus 128 --os rocky9 --attr gpu=h100 --dry-run
  [ "$status" -eq 0 ]
  tv_assert_eq "$(console)" "cn[01-03]:
  cpus: 64 → 128
  os: (无) → rocky9
  attributes.gpu: a100 → h100
[i] [干运行] 将修改 3 个节点: cn[01-03]"
  [ "$(sql "select count(*) from nodes where cpus = 128")" = 0 ]

  tv_run -- node set 'cn[01-02]' --rack 7 --add-alias 'bmc-%s' --public-key /srv/key.pub
  [ "$status" -eq 0 ]
  tv_assert_eq "$(console)" "cn01:
  rack: 1 → 7
  aliases: (无) → bmc-cn01
  public_keys: (无) → ssh-ed25519 AAAAC3Nza admin@head
cn02:
  rack: 1 → 7
  aliases: (无) → bmc-cn02
  public_keys: (无) → ssh-ed25519 AAAAC3Nza admin@head
[i] ✅ 已修改 2 个节点: cn[01-02]"
  [ "$(sql "select count(*) from nodes where rack = 7")" = 2 ]

  tv_run -- node set --cpus 1
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 必须指定节点范围 (修改全部节点请用 --all)"* ]]
  tv_run -- node set --all --os rocky9
  [ "$status" -eq 0 ]
  [ "$(sql "select count(*) from nodes where os = 'rocky9'")" = 6 ]

  # No answer (end of input) keeps the nodes; --yes removes them with their rows.
  tv_run -- node delete 'cn[03-04]'
  [ "$status" -eq 1 ]
  [[ "$(console)" == "[i] 将删除 2 个节点: cn[03-04]"$'\n'"[i] 是否继续？ [y/n]"* ]]
  [ "$(sql "select count(*) from nodes")" = 6 ]
  printf 'y\n' >"$TV_CASE/yes"
  tv_run --stdin "$TV_CASE/yes" -- node delete 'cn[03-04]'
  [ "$status" -eq 0 ]
  [[ "$(console)" == *"[i] ✅ 已删除 2 个节点: cn[03-04]" ]]
  [ "$(sql "select count(*) from networks")" = 3 ]
  [ "$(sql "select count(*) from aliases")" = 4 ]

  tv_run -- subnet delete cluster
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 子网 cluster 仍有 2 个网络接口在使用, 不能删除"* ]]
}

inv_other_user() {
  cluster
  tv_log_writable
  tv_run --user -- node list -o json
  [ "$status" -eq 0 ]
  json <<<"$output"
  tv_run --user -- node show cn01 -o json
  [ "$status" -eq 0 ]
  json <<<"$output"
  tv_run --user -- node export -o csv
  [ "$status" -eq 0 ]
  before=$(dump)
  for args in "node add cn09" "node delete cn01 --yes" "node set cn01 --cpus 1" "subnet add x --network 10.9.0.0/16"; do
    # shellcheck disable=SC2086
    tv_run --user -- $args
    [ "$status" -eq 1 ]
    [[ "$output" == *"[f] 需要 root 权限: 此操作需要 root 权限，请使用 sudo 或切换到 root 用户"* ]]
  done
  [ "$(dump)" = "$before" ]
}

inv_refused() {
  cluster
  before=$(dump)
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    tv_run -- $args
    if [ "$status" -ne 1 ] || [[ "$stderr" != "Error: $want"* ]]; then
      echo "talvex $args: status $status, stderr: $stderr" >&2
      return 1
    fi
    [ "$(dump)" = "$before" ]
  done <<'CASES'
node add cn[05-06] --subnet nosuch --ip 10.1.0.50|子网不存在: nosuch
node add cn[05-06] --subnet cluster --ip 10.2.0.1|地址不在子网
node add cn[05-06] --subnet cluster --ip 10.1.0.10|地址已被使用: 10.1.0.11 (子网 cluster)
node add cn[05-06] --subnet cluster --ip 10.1.255.254|
node add cn[05-06] --mac 52:54:00:aa:00:1|MAC 地址
node add cn[05-06] --mac 52:54:00:aa:00:10 --subnet cluster --ip 10.1.0.50|MAC 地址已被使用: 52:54:00:aa:00:11 (子网 cluster)
node add cn[05-06] --attr gpu|属性格式错误: 'gpu' (应为 KEY=VALUE)
node add cn[05-1]|主机范围 'cn[05-1]'
node add cn[03-06]|节点已存在: cn03
node add cn[05-06] --alias bmc|别名 'bmc' 不含 %s, 只能用于单个节点
node add cn[05-06] --subnet cluster|--subnet 与 --ip 必须同时指定
node set cn[04-05] --cpus 1|节点不存在: cn05
node delete cn[04-05] --yes|节点不存在: cn05
subnet add cluster --network 10.3.0.0/16|子网已存在: cluster (区域 cluster.local)
subnet add other --network 10.3.0.5/16|子网地址含有主机位
node list -o xml|不支持的输出格式: xml
CASES
}

inv_no_database() {
  # A server holds no file: there the database is what is missing.
  local missing="数据库文件不存在: /var/lib/talvex/talvex.db"
  [ "$INV_ENGINE" = mariadb ] && missing="数据库不存在: talvex"
  tv_run -- node list
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: $missing, 必须先执行 'talvex init database' 初始化数据库"* ]]
  tv_run -- node add cn01
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"必须先执行 'talvex init database' 初始化数据库"* ]]
  no_database
}

inv_locked_sqlite() {
  cluster
  before=$(dump)
  # Another process holds the write lock for longer than the 5 s timeout.
  local hold="python3 -c 'import os,sqlite3,time; c=sqlite3.connect(\"/var/lib/talvex/talvex.db\", isolation_level=None); c.execute(\"BEGIN IMMEDIATE\"); open(\"/tmp/locked\",\"w\").close(); time.sleep(8); os.remove(\"/tmp/locked\")' >/dev/null 2>&1 & for i in \$(seq 100); do [ -e /tmp/locked ] && break; sleep 0.1; done; [ -e /tmp/locked ]"
  SECONDS=0
  tv_run --pre "$hold" -- node add cn09
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 数据库被锁定: "*"(另一个进程正在写入, 请稍后重试)"* ]]
  # Refused after the busy timeout, while the other process still holds the lock.
  [ "$SECONDS" -ge 4 ]
  [ -e "$TV_CASE/tmp/locked" ]
  while [ -e "$TV_CASE/tmp/locked" ]; do sleep 0.2; done
  # The namespace sees /var/lib read-only.
  tv_run --pre "mount -o remount,bind,ro /var/lib" -- node add cn09
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 数据库为只读: "* ]] || { echo "$stderr" >&2; false; }
  [ "$(dump)" = "$before" ]
}

# The server's analogues of a locked and a read-only file: another head
# node's transaction holding the name past the lock wait timeout, and a
# user granted SELECT only.
inv_locked_mariadb() {
  cluster
  before=$(dump)
  # Another connection writes cn09 and keeps its transaction open for 8 s.
  mdb_client -e "BEGIN; INSERT INTO talvex.nodes (name, cpus, rack, \`rank\`) VALUES ('cn09', 0, 0, 0);
    DO SLEEP(8); ROLLBACK" >"$TV_CASE/holder.out" 2>&1 3>&- &
  local holder=$! i
  # Its sleep runs once the row is written. (INNODB_TRX would not do: the
  # server refreshes it only after 100 ms without a reader.)
  for ((i = 0; i < 200; i++)); do
    [ "$(mdb_client -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO SLEEP%'")" != 0 ] && break
    sleep 0.05
  done
  [ "$i" -lt 200 ] || { cat "$TV_CASE/holder.out" >&2; false; }
  SECONDS=0
  tv_run -- node add cn09
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 数据库被锁定: Lock wait timeout exceeded"*"(另一个进程正在写入, 请稍后重试)"* ]] || { echo "$stderr" >&2; false; }
  # Refused after the lock wait timeout, while the other one still holds it.
  [ "$SECONDS" -ge 4 ]
  kill -0 "$holder"
  wait "$holder"

  mdb_client -e "DROP USER IF EXISTS 'reader'@'localhost'; CREATE USER 'reader'@'localhost';
    GRANT SELECT ON talvex.* TO 'reader'@'localhost'"
  mdb_config reader
  tv_run -- node list
  [ "$status" -eq 0 ]
  [ "${#lines[@]}" = 5 ]
  tv_run -- node add cn09
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 数据库为只读: INSERT command denied to user 'reader'@'localhost'"* ]] || { echo "$stderr" >&2; false; }
  tv_run -- node delete cn01 --yes
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 数据库为只读: "* ]] || { echo "$stderr" >&2; false; }
  [ "$(dump)" = "$before" ]
}

inv_two_writers() {
  cluster
  # Overlapping ranges: whichever comes second finds cn300 taken.
  local a="set +e; $TV_BIN node add cn[001-500] --subnet cluster --ip 10.1.1.1 >/tmp/a.out 2>&1; echo \$? >/tmp/a.rc"
  local b="set +e; $TV_BIN node add cn[300-799] --subnet cluster --ip 10.1.3.1 >/tmp/b.out 2>&1; echo \$? >/tmp/b.rc"
  tv_run --pre "($a) & ($b) & wait || true" -- subnet list
  local ra rb
  ra=$(cat "$TV_CASE/tmp/a.rc")
  rb=$(cat "$TV_CASE/tmp/b.rc")
  [ "$((ra + rb))" = 1 ]
  [ "$(sql "select count(*) from nodes where name like 'cn___'")" = 500 ]
  if [ "$ra" = 0 ]; then grep -q '节点已存在: cn300' "$TV_CASE/tmp/b.out"; else grep -q '节点已存在: cn300' "$TV_CASE/tmp/a.out"; fi
  # Disjoint ranges and addresses: both.
  a="set +e; $TV_BIN node add gpu[001-300] --subnet cluster --ip 10.1.8.1 >/tmp/a.out 2>&1; echo \$? >/tmp/a.rc"
  b="set +e; $TV_BIN node add bm[001-300] --subnet cluster --ip 10.1.12.1 >/tmp/b.out 2>&1; echo \$? >/tmp/b.rc"
  tv_run --pre "($a) & ($b) & wait || true" -- subnet list
  [ "$(cat "$TV_CASE/tmp/a.rc")$(cat "$TV_CASE/tmp/b.rc")" = 00 ] || { cat "$TV_CASE"/tmp/?.out >&2; false; }
  [ "$(sql "select count(*) from nodes")" = 1104 ]
}

inv_round_trip() {
  cluster
  tv_run -- subnet add ib --network 10.2.0.0/16 --mtu 65520 --dns-zone ib.cluster.local --serve-dns
  tv_run -- node add head --boot-action local --kernel vmlinuz --cmdline 'console=ttyS0,115200 quiet' \
    --attr 'motd=a "quoted", multi word: value'
  # Rows no command makes yet, each table of a node once.
  sql "insert into networks (node_id, subnet_id, ip, device, vlanid) values ((select id from nodes where name='cn01'), 2, '10.2.0.11', 'ib0', 12);
       insert into distributions (node_id, name, version) values ((select id from nodes where name='cn01'), 'rocky', '9.3');
       insert into firewalls (node_id, rulename, rulesrc, insubnet, action) values ((select id from nodes where name='cn01'), 'ssh', 'any', 1, 'ACCEPT');
       insert into partitions (node_id, device, formatflags, fstype, mountpoint, partitionflags, partitionid, partitionsize, sectorstart)
         values ((select id from nodes where name='cn01'), 'sda1', '', 'xfs', '/', 'boot', '1', '100G', '2048');
       insert into attributes (node_id, attr, value, shadow) values ((select id from nodes where name='cn02'), 'bmc', 'admin', 'secret');"
  tv_run -- node export --output /srv/one.yaml
  [ "$status" -eq 0 ]
  printf 'y\n' >"$TV_CASE/yes"
  tv_run --stdin "$TV_CASE/yes" -- init database --force
  [ "$status" -eq 0 ]
  [ "$(sql "select count(*) from nodes")" = 0 ]
  tv_run -- node import /srv/one.yaml
  [ "$status" -eq 0 ]
  tv_assert_eq "$(console)" "[i] ✅ 已导入 5 个节点: cn[01-04],head"
  tv_run -- node export --output /srv/two.yaml
  cmp "$TV_CASE/srv/one.yaml" "$TV_CASE/srv/two.yaml"
  grep -q 'shadow: secret' "$TV_CASE/srv/two.yaml"

  # Without --update an existing name is refused; with it the node is replaced.
  tv_run -- node import /srv/one.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 导入失败, 未做任何修改: 节点已存在: cn01"* ]]
  tv_run -- node set cn01 --cpus 1
  tv_run -- node import --update /srv/one.yaml
  [ "$status" -eq 0 ]
  [ "$(sql "select cpus from nodes where name = 'cn01'")" = 64 ]

  # CSV through standard input.
  tv_run -- node export 'cn[01-02]' -o csv --output /srv/two.csv
  tv_run -- node delete 'cn[01-02]' --yes
  tv_run --stdin "$TV_CASE/srv/two.csv" -- node import -
  [ "$status" -eq 0 ]
  [ "$(sql "select count(*) from nodes")" = 5 ]
}

inv_bad_import() {
  cluster
  tv_run -- node export 'cn01' --output /srv/one.yaml
  sed -e 's/name: cn01/name: cn09/' -e 's/cpus: 64/cpus: many/' "$TV_CASE/srv/one.yaml" >"$TV_CASE/srv/bad.yaml"
  local line
  line=$(grep -n 'cpus: many' "$TV_CASE/srv/bad.yaml" | cut -d: -f1)
  before=$(dump)
  tv_run -- node import /srv/bad.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: /srv/bad.yaml 第 $line 行: 字段 nodes[0](cn09).cpus: 应为整数, 实为 'many'"* ]]
  printf 'name,cpus,rack,rank,arch,os,runaction,installaction,device,ip,mac,subnet,zone\ncn20,1,0,0,,,,,,,,,\ncn21,x,0,0,,,,,,,,,\n' >"$TV_CASE/srv/bad.csv"
  tv_run -- node import /srv/bad.csv
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: /srv/bad.csv 第 3 行: 字段 cpus: 应为整数, 实为 'x'"* ]]
  [ "$(dump)" = "$before" ]
}

inv_documents() {
  # The start-up check warns on a machine without the database folder.
  tv_run -- -v node list -o json
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  cluster
  local args
  for args in "node list -o json" "subnet list -o json" "node show cn01 -o json" "-v node list -o json"; do
    # shellcheck disable=SC2086
    tv_run -- $args
    [ "$status" -eq 0 ]
    json <<<"$output" || { echo "talvex $args: $output" >&2; false; }
  done
  tv_run -- node list -o json
  python3 - "$output" <<'PY'
import json, sys
rows = json.loads(sys.argv[1])
assert list(rows[0]) == ["name", "ip", "mac", "subnet", "cpus", "rack", "rank", "arch", "os"], rows[0]
assert rows[0]["cpus"] == 64 and rows[0]["os"] is None, rows[0]
PY
  tv_run -- subnet list -o json
  python3 - "$output" <<'PY'
import json, sys
s = json.loads(sys.argv[1])[0]
assert list(s) == ["name", "network", "netmask", "prefix", "zone", "mtu", "serve_dns"], s
assert s["prefix"] == 16 and s["serve_dns"] is False, s
PY
  for args in "node list -o yaml" "node export" "node show cn01"; do
    # shellcheck disable=SC2086
    tv_run -- $args
    python3 -c 'import sys,yaml; yaml.safe_load(sys.argv[1])' "$output"
    [[ "$output" != *"[i]"* ]]
  done
  tv_run -- -v node export -o csv
  [ "$(head -1 <<<"$output")" = "name,cpus,rack,rank,arch,os,runaction,installaction,device,ip,mac,subnet,zone" ]
  # The log file still has the run.
  grep -q '当前命令: export' "$TV_CASE/varlog/talvex/talvex.log"
}
