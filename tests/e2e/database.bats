#!/usr/bin/env bats
# talvex init database: creation, the refusal without --force, the
# confirmation of a forced re-initialisation, and failures that lose nothing.

load lib/talvex
setup() { tv_setup; }
teardown() { tv_teardown; }

TABLES="[aliases attributes bootactions distributions firewalls networks partitions publickeys software nodes subnets]"

db() { printf '%s' "$TV_CASE/varlib/talvex/talvex.db"; }

# Console lines without timestamps.
console() { tv_console "$output"; }

answer() {
  printf "$1" >"$TV_CASE/answer"
  tv_run --stdin "$TV_CASE/answer" -- init database --force
}

sql() { sqlite3 -batch "$(db)" "$@"; }

CREATED="[i] 数据库表创建成功
[i] 开始测试数据库是否存在
[i] 数据库表: $TABLES
[i] 数据库初始化完成"

@test "first run creates the folder, the file and the schema" {
  tv_run -- init database
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  tv_assert_eq "$(console)" "[w] SQLite 数据库路径 /var/lib/talvex 不存在
[w] 必须先执行 'talvex init database' 初始化数据库
[i] 初始化数据库...
[i] 数据库文件不存在，将创建: /var/lib/talvex/talvex.db
$CREATED"
  # The log file holds the same lines.
  [ "$(tv_logfile | grep -c '^\[INFO\] ')" = 6 ]
  [ "$(stat -c %a "$TV_CASE/varlib/talvex")" = 755 ]
  # The .db file alone holds the schema: nothing is left in a write-ahead log.
  [ ! -s "$(db)-wal" ]
  cp "$(db)" "$TV_CASE/copy.db"
  tv_assert_eq "$(sqlite3 -batch "$TV_CASE/copy.db" "select name from sqlite_master where type in ('table', 'trigger') order by name")" \
    "$(printf '%s\n' aliases attributes bootactions distributions firewalls networks nodes partitions publickeys software sqlite_sequence subnets trg_nodes_before_delete)"
  [ "$(sqlite3 -batch "$TV_CASE/copy.db" 'pragma journal_mode')" = wal ]
  [ "$(sql 'select count(*) from nodes')" = 0 ]
}

@test "-v shows each script and the annotations; an extra argument is ignored" {
  tv_run -- -v init database extra
  [ "$status" -eq 0 ]
  [ "$(printf '%s\n' "$output" | grep -c '\[d\] 执行: CREATE ')" = 12 ]
  printf '%s\n' "$output" | grep -q '\[d\] 当前命令 Annotations: map\[skip-db-check:true\] '
  # The script's line breaks are escaped: a logged value never ends a line.
  printf '%s\n' "$output" | grep -q '\[d\] 执行: CREATE TRIGGER IF NOT EXISTS trg_nodes_before_delete\\nBEFORE DELETE ON nodes\\n.*END;  db\.cc:[0-9]*$'
  [ -f "$(db)" ]
}

@test "a second run without --force warns, exits 1 and leaves the file alone" {
  tv_run -- init database
  touch -d '2020-01-01 00:00:00' "$(db)"
  local before sum
  before=$(stat -c %Y "$(db)")
  sum=$(md5sum <"$(db)")
  tv_run -- init database
  [ "$status" -eq 1 ]
  [ -z "$stderr" ]
  tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 数据库文件已存在: /var/lib/talvex/talvex.db
[w] 如果需要强制重新初始化，请添加 --force 参数
[w] 数据库已存在、退出初始化操作."
  [ "$(stat -c %Y "$(db)")" = "$before" ]
  [ "$(md5sum <"$(db)")" = "$sum" ]
}

@test "a forced run confirmed with yes re-creates the schema and restarts ids" {
  tv_run -- init database
  sql "insert into nodes (name, cpus, rack, rank) values ('n1', 1, 1, 1), ('n2', 1, 1, 2);
       insert into aliases (node_id, alias) values (2, 'a');"
  local yes
  for yes in 'y\n' 'Y\n' 'yes\n' ' YES \n' '\tYes\r\n'; do
    sql "insert into nodes (name, cpus, rack, rank) values ('n', 1, 1, 1)"
    answer "$yes"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]
[i] 已清空现有--数据库触发器
$CREATED"
    [ "$(sql 'select count(*) from nodes')" = 0 ]
  done
  sql "insert into nodes (name, cpus, rack, rank) values ('n', 1, 1, 1)"
  [ "$(sql 'select id from nodes')" = 1 ]
  [ "$(sql "select count(*) from sqlite_master where name = 'trg_nodes_before_delete'")" = 1 ]
  [ ! -s "$(db)-wal" ]
}

@test "-f is --force" {
  tv_run -- init database
  printf 'y\n' >"$TV_CASE/answer"
  tv_run --stdin "$TV_CASE/answer" -- init database -f
  [ "$status" -eq 0 ]
  [ "$(tv_console "${lines[-1]}")" = "[i] 数据库初始化完成" ]
}

@test "a forced run answered no or with an empty line is cancelled" {
  tv_run -- init database
  sql "insert into nodes (name, cpus, rack, rank) values ('n1', 1, 1, 1)"
  local no
  for no in 'n\n' 'No\n' '\n' '  \n'; do
    answer "$no"
    [ "$status" -eq 1 ]
    [ "${stderr%%$'\n'*}" = "Error: 用户取消操作" ]
    tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]"
  done
  [ "$(sql 'select name from nodes')" = n1 ]
}

@test "three invalid answers use the attempts up" {
  tv_run -- init database
  answer 'maybe\nja\nsi\ny\n'
  [ "$status" -eq 1 ]
  [ "${stderr%%$'\n'*}" = "Error: 用户取消操作" ]
  tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]
[w] ⚠️ 无效输入、请输入 'y' 或 'n'(剩余尝试次数: 2)
[i] 是否继续？ [y/n]
[w] ⚠️ 无效输入、请输入 'y' 或 'n'(剩余尝试次数: 1)
[i] 是否继续？ [y/n]
[w] ⚠️  警告：尝试次数过多、操作已取消"
  # The prompts reach the log file too.
  [ "$(tv_logfile | grep -c '^\[INFO\] 是否继续？ \[y/n\]$')" = 3 ]
}

@test "end of input, or a y without a line feed, is no answer" {
  tv_run -- init database
  local input
  for input in '' 'y'; do
    answer "$input"
    [ "$status" -eq 1 ]
    [ "${stderr%%$'\n'*}" = "Error: 用户取消操作" ]
    tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]
[i] 是否继续？ [y/n]
[i] 是否继续？ [y/n]
[w] ⚠️  警告：尝试次数过多、操作已取消"
  done
  [ "$(sql 'select count(*) from sqlite_master where type = "table"')" = 12 ]
}

@test "a table of the administrator's survives a forced run and is listed" {
  tv_run -- init database
  sql "create table inventory (id integer primary key, what text); insert into inventory (what) values ('rack');"
  answer 'y\n'
  [ "$status" -eq 0 ]
  [ "$(sql 'select what from inventory')" = rack ]
  # Listed in the order of sqlite_master: the kept table before the new ones.
  console | grep -qxF "[i] 数据库表: [inventory ${TABLES#[}"
}

@test "a forced run that fails part-way leaves the old schema and rows" {
  tv_run -- init database
  sql "insert into nodes (name, cpus, rack, rank) values ('n1', 1, 1, 1);
       insert into aliases (node_id, alias) values (1, 'a');
       create table racks (id integer primary key, node_id integer references nodes (id));
       insert into racks (node_id) values (1);"
  local schema
  schema=$(sql .schema)
  answer 'y\n'
  [ "$status" -eq 1 ]
  [ "${stderr%%$'\n'*}" = "Error: FOREIGN KEY constraint failed" ]
  [[ "$output" != *已清空现有--数据库触发器* ]]
  [[ "$output" != *数据库初始化完成* ]]
  [ "$(sql .schema)" = "$schema" ]
  [ "$(sql 'select n.name, a.alias from nodes n join aliases a on a.node_id = n.id')" = "n1|a" ]
}

@test "a forced run moves a damaged file aside with its side files and creates a fresh one" {
  local damage
  for damage in random truncated; do
    rm -rf "$TV_CASE/varlib/talvex"
    tv_run -- init database
    sql "insert into nodes (name, cpus, rack, rank) values ('n1', 1, 1, 1)"
    case $damage in
      random) head -c 8192 /dev/urandom >"$(db)"; reason="file is not a database" ;;
      truncated) truncate -s 8192 "$(db)"; reason="database disk image is malformed" ;;
    esac
    printf 'shm' >"$(db)-shm"
    local sum
    sum=$(md5sum <"$(db)")

    # Without --force, or answered no, the file stays as it is.
    tv_run -- init database
    [ "$status" -eq 1 ]
    [ "$(tv_console "${lines[-1]}")" = "[w] 数据库已存在、退出初始化操作." ]
    answer 'n\n'
    [ "$status" -eq 1 ]
    [ "$(md5sum <"$(db)")" = "$sum" ]
    [ -z "$(ls "$TV_CASE/varlib/talvex" | grep damaged)" ]

    answer 'y\n'
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    local moved
    moved=$(cd "$TV_CASE/varlib/talvex" && ls -d talvex.db.damaged-*[0-9])
    [[ "$moved" =~ ^talvex\.db\.damaged-[0-9]{8}-[0-9]{6}$ ]]
    tv_assert_eq "$(console)" "[i] 初始化数据库...
[w] 警告：强制重新初始化将清空数据库中的所有数据！
[i] 是否继续？ [y/n]
[w] 数据库文件已损坏 ($reason), 已移至: /var/lib/talvex/$moved
[i] 将创建新的数据库文件: /var/lib/talvex/talvex.db
$CREATED"
    [ "$(md5sum <"$TV_CASE/varlib/talvex/$moved")" = "$sum" ]
    if [ "$damage" = random ]; then
      [ "$(cat "$TV_CASE/varlib/talvex/$moved-shm")" = shm ]
    fi
    [ "$(sql 'select count(*) from nodes')" = 0 ]
  done
}

@test "a damaged file moved aside is never overwritten by the next one" {
  tv_run -- init database
  local first second n
  for n in 1 2; do
    printf 'damaged %s' "$n" >"$(db)"
    answer 'y\n'
    [ "$status" -eq 0 ]
  done
  # Both runs fall within one second or not: either way two names, each
  # holding its own bytes (the later one with "-2" after a shared stamp).
  first=$(cd "$TV_CASE/varlib/talvex" && ls talvex.db.damaged-* | sort | head -1)
  second=$(cd "$TV_CASE/varlib/talvex" && ls talvex.db.damaged-* | sort | tail -1)
  [ "$(ls "$TV_CASE/varlib/talvex" | grep -c '^talvex\.db\.damaged-')" = 2 ]
  [ "$(cat "$TV_CASE/varlib/talvex/$first")" = "damaged 1" ]
  [ "$(cat "$TV_CASE/varlib/talvex/$second")" = "damaged 2" ]
}

@test "an ordinary user is refused before any database work" {
  tv_log_writable
  local force
  for force in "" --force; do
    tv_run --user -- init database $force
    [ "$status" -eq 1 ]
    [ "${stderr%%$'\n'*}" = "Error: 此操作需要 root 权限，请使用 sudo 或切换到 root 用户" ]
    [[ "$output" != *初始化数据库...* ]]
    [ ! -e "$TV_CASE/varlib/talvex" ]
  done
}

@test "type mysql without a server: the connection fails and no file is made" {
  tv_run --env TALVEX_DB_TYPE=MySQL -- init database
  [ "$status" -eq 1 ]
  [[ "${stderr%%$'\n'*}" == "Error: 数据库连接失败: "* ]]
  [ "$(tv_console "${lines[-1]}")" = "[i] 初始化数据库..." ]
  [ ! -e "$TV_CASE/varlib/talvex" ]
}

@test "a configuration that cannot be loaded ends the run with a fatal line" {
  tv_run --pre 'mkdir -p /etc/talvex && printf "db: [\n" > /etc/talvex/talvex.yaml' -- init database
  [ "$status" -eq 1 ]
  [[ "$(tv_console "${lines[-1]}")" == "[f] 数据库初始化失败: 数据库配置文件加载失败: "* ]]
  [ ! -e "$TV_CASE/varlib/talvex" ]
}
