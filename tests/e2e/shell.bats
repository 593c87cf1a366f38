#!/usr/bin/env bats
# The command shell: help, the parser's refusals, the start-up hook, the
# logger and where the configuration comes from.

load lib/talvex
setup() { tv_setup; }
teardown() { tv_teardown; }

FIX="$BATS_TEST_DIRNAME/fixtures"
TS='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'

@test "help is printed exactly and touches no log, for any user" {
  for who in "" --user; do
    tv_run $who -- --help
    [ "$status" -eq 0 ]
    tv_assert_eq "$output" "$(cat "$FIX/help-root.txt")"
    [ -z "$stderr" ]
    tv_run $who -- -h
    tv_assert_eq "$output" "$(cat "$FIX/help-root.txt")"
    tv_run $who -- init
    [ "$status" -eq 0 ]
    tv_assert_eq "$output" "$(cat "$FIX/help-init.txt")"
    tv_run $who -- init foo
    tv_assert_eq "$output" "$(cat "$FIX/help-init.txt")"
    tv_run $who -- init config --help
    [ "$status" -eq 0 ]
    tv_assert_eq "$output" "$(cat "$FIX/help-init-config.txt")"
  done
  [ ! -e "$TV_CASE/varlog/talvex" ]
}

@test "talvex alone runs the hook, then prints the root help" {
  tv_run --
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[w] SQLite 数据库路径 /var/lib/talvex 不存在
[w] 必须先执行 'talvex init database' 初始化数据库
$(cat "$FIX/help-root.txt")"
  [ "$(stat -c %a "$TV_CASE/varlog/talvex")" = 755 ]
  [ "$(stat -c %a "$TV_CASE/varlog/talvex/talvex.log")" = 644 ]
  tv_assert_eq "$(tv_logfile)" "[WARN] SQLite 数据库路径 /var/lib/talvex 不存在
[WARN] 必须先执行 'talvex init database' 初始化数据库"
}

@test "help soft runs the hook and shows the group's help" {
  tv_run -- help soft
  [ "$status" -eq 0 ]
  [[ "${lines[0]}" =~ ^$TS\ \[w\]\ SQLite ]]
  [ "${lines[2]}" = "安装、卸载、编译软件，支持源码、RPM、DEB、二进制压缩包" ]
  [[ "$output" == *'Use "talvex soft [command] --help" for more information about a command.' ]]
}

@test "the parser's refusals: message, usage, status 1, nothing logged" {
  tv_run -- foo
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  tv_assert_eq "$stderr" "Error: unknown command \"foo\" for \"talvex\"
Run 'talvex --help' for usage."

  tv_run -- sotf
  [ "$status" -eq 1 ]
  tv_assert_eq "$stderr" "Error: unknown command \"sotf\" for \"talvex\"

Did you mean this?
	soft

Run 'talvex --help' for usage."

  local usage
  usage=$(sed -n '/^Usage:/,$p' "$FIX/help-init-config.txt")
  tv_run -- init config --bogus
  [ "$status" -eq 1 ]
  tv_assert_eq "$stderr" "Error: unknown flag: --bogus
$usage"
  tv_run -- init config -x
  tv_assert_eq "${stderr%%$'\n'*}" "Error: unknown shorthand flag: 'x' in -x"
  tv_run -- init config --path
  tv_assert_eq "${stderr%%$'\n'*}" "Error: flag needs an argument: --path"
  tv_run -- init config -fp
  tv_assert_eq "${stderr%%$'\n'*}" "Error: flag needs an argument: 'p' in -fp"
  tv_run -- init config --force=maybe
  [[ "${stderr%%$'\n'*}" == 'Error: invalid argument "maybe" for "-f, --force" flag: '* ]]
  tv_run -- ---x
  tv_assert_eq "${stderr%%$'\n'*}" "Error: bad flag syntax: ---x"
  [ ! -e "$TV_CASE/varlog/talvex" ]
}

@test "debug lines and call-site suffixes only with -v" {
  tv_run -- init config
  [ "$status" -eq 0 ]
  [[ "$output" != *"[d]"* ]]
  [[ "$(tv_console "$output")" == *"[i] ✅ 配置文件已生成: /etc/talvex/talvex.yaml" ]]
  ! grep -q '\.cc:[0-9]' "$TV_CASE/varlog/talvex/talvex.log"

  rm -f "$TV_CASE/etc/talvex/talvex.yaml"
  tv_run -- -v init config
  [ "$status" -eq 0 ]
  local c
  c=$(tv_console "$output")
  [[ "$c" =~ "[d] 当前命令 Annotations: map[require-root:true]  root.cc:"[0-9]+ ]]
  [[ "$c" =~ "[d] 数据库类型: sqlite  check.cc:"[0-9]+ ]]
  [[ "$c" =~ "[d] 当前命令: config  root.cc:"[0-9]+ ]]
  [[ "$c" =~ "[d] 详细模式: true  root.cc:"[0-9]+ ]]
  [[ "$c" =~ "[d] 禁用颜色: false  root.cc:"[0-9]+ ]]
  [[ "$c" =~ "[w] SQLite 数据库路径 /var/lib/talvex 不存在  check.cc:"[0-9]+ ]]
  [[ "$c" =~ "[i] ✅ 配置文件已生成: /etc/talvex/talvex.yaml  config.cc:"[0-9]+ ]]
  # The file line has one space before the suffix.
  grep -Eq "^$TS \[DEBUG\] 当前命令: config root.cc:[0-9]+$" "$TV_CASE/varlog/talvex/talvex.log"
  # The log grows across runs.
  [ "$(grep -c '配置文件已生成' "$TV_CASE/varlog/talvex/talvex.log")" = 2 ]
}

@test "colour on a terminal only, and never against NO_COLOR, TERM=dumb or --no-color" {
  local esc=$'\e'
  tv_run --pty -- init config
  [ "$status" -eq 0 ]
  [[ "$output" =~ ${esc}\[90m[0-9-]+\ [0-9:]+${esc}\[0m\ ${esc}\[32m\[i\]${esc}\[0m\ ✅ ]]
  [[ "$output" == *"${esc}[33m[w]${esc}[0m"* ]]

  for variant in "--env NO_COLOR=1 --" "--env TERM=dumb --" "-- --no-color"; do
    rm -f "$TV_CASE/etc/talvex/talvex.yaml"
    tv_run --pty $variant init config
    [ "$status" -eq 0 ]
    [[ "$output" == *"✅"* ]]
    [[ "$output" != *"$esc"* ]]
  done
  # Through a pipe nothing is coloured either.
  rm -f "$TV_CASE/etc/talvex/talvex.yaml"
  tv_run -- init config
  [[ "$output" != *"$esc"* ]]
  ! grep -q "$esc" "$TV_CASE/varlog/talvex/talvex.log"
}

@test "the logger's start failures" {
  # A file where the log directory belongs.
  printf x > "$TV_CASE/varlog/talvex"
  tv_run --
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  tv_assert_eq "$stderr" "创建日志目录失败: mkdir /var/log/talvex: not a directory"

  # A user who may not open the log file gets no help.
  rm "$TV_CASE/varlog/talvex"
  mkdir -m 755 "$TV_CASE/varlog/talvex"
  tv_run --user --
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  tv_assert_eq "$stderr" "打开日志文件失败: open /var/log/talvex/talvex.log: permission denied"
}

@test "a command that needs root refuses other users in the start-up hook" {
  tv_log_writable
  tv_run --user -- init config
  [ "$status" -eq 1 ]
  [[ "$(tv_console "$output")" == *"[f] 需要 root 权限: 此操作需要 root 权限，请使用 sudo 或切换到 root 用户" ]]
  [ -z "$stderr" ]
  [ ! -e "$TV_CASE/etc/talvex/talvex.yaml" ]
  grep -q '\[FATAL\] 需要 root 权限' "$TV_CASE/varlog/talvex/talvex.log"
}

@test "configuration comes from the first place found, --config, and the environment" {
  dbname() { tv_console "$output" | sed -n 's/^\[d\] 数据库名称: \([^ ]*\).*/\1/p'; }
  mkdir -p "$TV_CASE/etc/talvex"
  printf 'db:\n  name: from-etc.db\n' > "$TV_CASE/etc/talvex/talvex.yaml"
  tv_run -- -v help init
  [ "$(dbname)" = from-etc.db ]

  printf 'DB:\n  Name: from-home.db\n' > "$TV_CASE/home/.talvex.yaml"
  tv_run -- -v help init
  [ "$(dbname)" = from-home.db ]

  printf 'db:\n  name: from-cwd.db\n' > "$TV_CASE/work/talvex.yaml"
  tv_run -- -v help init
  [ "$(dbname)" = from-cwd.db ]

  tv_run --env TALVEX_DB_NAME=from-env.db -- -v help init
  [ "$(dbname)" = from-env.db ]

  printf 'db:\n  name: from-flag.db\n' > "$TV_CASE/srv/x.yaml"
  tv_run -- -v --config /srv/x.yaml help init
  [ "$(dbname)" = from-flag.db ]

  # An empty HOME means .talvex.yaml in the working directory.
  rm "$TV_CASE/work/talvex.yaml"
  printf 'db:\n  name: from-dot.db\n' > "$TV_CASE/work/.talvex.yaml"
  tv_run --env HOME= -- -v help init
  [ "$(dbname)" = from-dot.db ]
}

@test "configuration failures: warnings or the fatal line" {
  printf 'db: [1\n' > "$TV_CASE/work/talvex.yaml"
  tv_run -- help init
  [ "$status" -eq 0 ]
  [[ "$(tv_console "${lines[0]}")" == "[w] 加载配置失败: 加载配置文件 ./talvex.yaml 失败: While parsing config: "* ]]
  # The check stops there: no settings are read, so no path warnings.
  [[ "$output" != *"SQLite 数据库路径"* ]]

  rm "$TV_CASE/work/talvex.yaml"
  tv_run --env TALVEX_DB_TYPE=Oracle -- help init
  [ "$status" -eq 1 ]
  tv_assert_eq "$(tv_console "$output")" "[f] 不支持的数据库类型: oracle(仅支持 sqlite、sqlite3、mysql)"

  tv_run --env TALVEX_DB_TYPE=MySQL -- help init
  [ "$status" -eq 0 ]
  [[ "$output" != *"[w]"* ]]

  printf 'db:\n  path: /etc/hostname\n' > "$TV_CASE/work/talvex.yaml"
  tv_run -- help init
  [[ "$output" != *"[w]"* ]]
}

@test "completion scripts are printed alone, without the hook, for any user" {
  for shell in bash zsh fish powershell; do
    tv_run --user -- completion "$shell"
    [ "$status" -eq 0 ]
    [ -n "$output" ]
    [[ "$output" != *"[w]"* ]]
  done
  # The request command offers commands, template names and flag values.
  tv_run --user -- __complete tm
  [ "${lines[0]%%$'\t'*}" = tmpl ]
  tv_run --user -- __complete tmpl render ""
  [ "${lines[0]}" = autofs ]
  tv_run --user -- __complete soft install x --type ""
  tv_assert_eq "$output" "source
binary
rpm
deb
:4"
  [ ! -e "$TV_CASE/varlog/talvex" ]
}
