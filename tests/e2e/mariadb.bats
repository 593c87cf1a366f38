#!/usr/bin/env bats
# talvex init database against a real MariaDB server (db.type mariadb or
# mysql): creation, the refusal without --force, the confirmed re-creation,
# a foreign key that refuses it, and a password that never shows. Each case
# starts its own server from Debian's packages (tests/mariadb/server.sh),
# outside the namespace, and the configuration points at its socket.
# requires: ../mariadb/fetch.sh

load lib/talvex

setup() {
  tv_setup
  # shellcheck source=../mariadb/server.sh
  . "$BATS_TEST_DIRNAME/../mariadb/server.sh"
  mdb_fetch >/dev/null
  MDB_CASE=$(mktemp -d "$(mdb_tmp)/talvex-e2e-mdb.XXXXXX")
  # The server must not hold bats' own descriptors open.
  mdb_start "$MDB_CASE" >/dev/null 3>&-
  config
}

teardown() {
  mdb_stop
  rm -rf "$MDB_CASE"
  tv_teardown
}

TABLES="[aliases attributes bootactions distributions firewalls networks partitions publickeys software nodes subnets]"

# config [TYPE [PASSWORD]]: /etc/talvex/talvex.yaml for the case's server.
config() {
  mkdir -p "$TV_CASE/etc/talvex"
  cat >"$TV_CASE/etc/talvex/talvex.yaml" <<YAML
db:
  type: ${1:-mariadb}
  socket: $MDB_SOCKET
  user: root
  password: ${2:-}
  name: talvex
YAML
}

# The client library comes with the unpacked packages.
run_tv() { tv_run --env "LD_LIBRARY_PATH=$MDB_ROOT/usr/lib/x86_64-linux-gnu" "$@"; }

console() { tv_console "$output"; }

answer() {
  printf "$1" >"$TV_CASE/answer"
  run_tv --stdin "$TV_CASE/answer" -- init database --force
}

CREATED="[i] 数据库表创建成功
[i] 开始测试数据库是否存在
[i] 数据库表: $TABLES
[i] 数据库初始化完成"

@test "first run creates the database and the schema on the server" {
  run_tv -- init database
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  tv_assert_eq "$(console)" "[i] 初始化数据库...
[i] 数据库不存在，将创建: talvex
$CREATED"
  [ "$(mdb_sql "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'talvex'")" = 11 ]
  [ "$(mdb_sql "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'talvex'")" = trg_nodes_before_delete ]
  # Nothing of SQLite's: no folder, no file.
  [ ! -e "$TV_CASE/varlib/talvex" ]
}

@test "a second run without --force warns and exits 1; type mysql is the same engine" {
  run_tv -- init database
  mdb_sql "INSERT INTO talvex.nodes (name, cpus, rack, \`rank\`) VALUES ('cn1', 1, 1, 1)"
  config mysql
  run_tv -- init database
  [ "$status" -eq 1 ]
  [ -z "$stderr" ]
  tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 数据库已存在: talvex
[w] 如果需要强制重新初始化，请添加 --force 参数
[w] 数据库已存在、退出初始化操作."
  [ "$(mdb_sql 'SELECT name FROM talvex.nodes')" = cn1 ]
}

@test "--force asks: no keeps the rows, yes re-creates the schema empty" {
  run_tv -- init database
  mdb_sql "INSERT INTO talvex.nodes (name, cpus, rack, \`rank\`) VALUES ('cn1', 1, 1, 1)"
  answer 'n\n'
  [ "$status" -eq 1 ]
  [ "${stderr%%$'\n'*}" = "Error: 用户取消操作" ]
  tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]"
  [ "$(mdb_sql 'SELECT COUNT(*) FROM talvex.nodes')" = 1 ]

  answer ' Yes \n'
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]
[i] 已清空现有--数据库触发器
$CREATED"
  [ "$(mdb_sql 'SELECT COUNT(*) FROM talvex.nodes')" = 0 ]
  # No helper database is left behind.
  [ "$(mdb_sql "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'talvex\_\_%'")" = 0 ]
}

@test "--force is refused while a table of the administrator's refers to the schema" {
  run_tv -- init database
  mdb_sql "INSERT INTO talvex.nodes (name, cpus, rack, \`rank\`) VALUES ('cn1', 1, 1, 1);
    CREATE TABLE talvex.racks (id BIGINT PRIMARY KEY, node_id BIGINT,
      CONSTRAINT racks_node FOREIGN KEY (node_id) REFERENCES talvex.nodes (id)) ENGINE=InnoDB"
  answer 'y\n'
  [ "$status" -eq 1 ]
  [ "${stderr%%$'\n'*}" = "Error: 无法重新初始化: 表 talvex.racks 的外键 racks_node 引用了表 nodes" ]
  [ "$(mdb_sql 'SELECT COUNT(*) FROM talvex.nodes')" = 1 ]
  [ "$(mdb_sql "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'talvex'")" = 12 ]
}

@test "a wrong password fails the connection and is shown or logged nowhere" {
  mdb_sql "CREATE USER 'tv'@'localhost' IDENTIFIED BY 'right'"
  config mariadb 'Wr0ng-s3cret'
  sed -i 's/user: root/user: tv/' "$TV_CASE/etc/talvex/talvex.yaml"
  run_tv -- -v init database
  [ "$status" -eq 1 ]
  [[ "${stderr%%$'\n'*}" == "Error: 数据库连接失败: Access denied for user 'tv'@'localhost'"* ]]
  printf '%s\n' "$output" | grep -q '\[d\] 数据库用户: tv '
  [ -s "$TV_CASE/varlog/talvex/talvex.log" ]
  if grep -rq 'Wr0ng-s3cret' "$TV_CASE/varlog" <(printf '%s\n%s\n' "$output" "$stderr"); then false; fi
}

@test "no server on the socket: the connection fails with the client's reason" {
  mdb_stop
  run_tv -- init database
  [ "$status" -eq 1 ]
  [[ "${stderr%%$'\n'*}" == "Error: 数据库连接失败: Can't connect to local server through socket '$MDB_SOCKET'"* ]]
}

@test "a user with the rights the README names can create and re-create" {
  mdb_sql "CREATE USER 'talvex'@'localhost' IDENTIFIED BY 'secret';
    GRANT ALL PRIVILEGES ON \`talvex\`.* TO 'talvex'@'localhost';
    GRANT ALL PRIVILEGES ON \`talvex\\_\\_stage\`.* TO 'talvex'@'localhost';
    GRANT ALL PRIVILEGES ON \`talvex\\_\\_old\`.* TO 'talvex'@'localhost'"
  config mariadb secret
  sed -i 's/user: root/user: talvex/' "$TV_CASE/etc/talvex/talvex.yaml"
  run_tv -- init database
  [ "$status" -eq 0 ]
  answer 'y\n'
  [ "$status" -eq 0 ]
  [ "$(tv_console "${lines[-1]}")" = "[i] 数据库初始化完成" ]
  [ "$(mdb_sql "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'talvex%'")" = 1 ]
}
