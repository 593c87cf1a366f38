#!/usr/bin/env bats
# What reaches the log and from where it is read: values cannot forge log
# lines, the log file is never reached through a link, users other than root
# keep a log of their own, root reads no configuration file that another
# user could have written, and a failed run leaves its command line and its
# error in the log file without changing the console.

load lib/talvex
setup() { tv_setup; }
teardown() { tv_teardown; }

LOG() { cat "$TV_CASE/varlog/talvex/talvex.log"; }

@test "a value cannot forge a log line or reach the terminal raw" {
  local forged=$'x\n2026-01-01 00:00:00 [INFO] FORGED\e[2J'
  tv_run --env "TALVEX_DB_PATH=$forged" -- help init
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "${lines[0]}")" '[w] SQLite 数据库路径 x\n2026-01-01 00:00:00 [INFO] FORGED\x1b[2J 不存在'
  [[ "$output" != *$'\e'* ]]
  ! LOG | grep -q '^2026-01-01 00:00:00 \[INFO\] FORGED'
  [ "$(LOG | wc -l)" = 2 ]
  tv_assert_eq "$(tv_logfile | head -1)" '[WARN] SQLite 数据库路径 x\n2026-01-01 00:00:00 [INFO] FORGED\x1b[2J 不存在'
  # Printable text, Chinese included, is written as it is.
  tv_run --env "TALVEX_DB_PATH=/srv/数据 库" -- help init
  [[ "$(tv_console "${lines[0]}")" == "[w] SQLite 数据库路径 /srv/数据 库 不存在" ]]
}

@test "a link or a FIFO standing as talvex.log is refused" {
  mkdir -m 755 "$TV_CASE/varlog/talvex"
  printf 'keep\n' > "$TV_CASE/varlib/other"
  ln -s /var/lib/other "$TV_CASE/varlog/talvex/talvex.log"
  for who in "" --user; do
    tv_run $who --
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    tv_assert_eq "$stderr" "打开日志文件失败: open /var/log/talvex/talvex.log: too many levels of symbolic links"
  done
  tv_assert_eq "$(cat "$TV_CASE/varlib/other")" keep

  rm "$TV_CASE/varlog/talvex/talvex.log"
  mkfifo "$TV_CASE/varlog/talvex/talvex.log"
  tv_run --
  [ "$status" -eq 1 ]
  tv_assert_eq "$stderr" "打开日志文件失败: open /var/log/talvex/talvex.log: no such device or address"
}

@test "users other than root who may not write the log keep their own" {
  tv_run -- init config
  [ "$(stat -c %a "$TV_CASE/varlog/talvex/talvex.log")" = 644 ]
  local before
  before=$(LOG)
  chown 65534:65534 "$TV_CASE/home"

  tv_run --user -- tmpl dump autofs --output /tmp/a.yaml
  [ "$status" -eq 0 ]
  [[ "$(tv_console "$output")" == *"[i] 内置模板 'autofs' 已导出到: /tmp/a.yaml"* ]]
  tv_assert_eq "$(LOG)" "$before"
  local own="$TV_CASE/home/.local/state/talvex/talvex.log"
  grep -q "\[INFO\] 内置模板 'autofs' 已导出到: /tmp/a.yaml" "$own"
  [ "$(stat -c '%a %u' "$own")" = "600 65534" ]
  for d in .local .local/state .local/state/talvex; do
    [ "$(stat -c '%a %u' "$TV_CASE/home/$d")" = "700 65534" ]
  done

  # An absolute XDG_STATE_HOME is used; a relative one is ignored.
  mkdir -m 755 "$TV_CASE/home/st" && chown 65534 "$TV_CASE/home/st"
  tv_run --user --env "XDG_STATE_HOME=$TV_CASE/home/st" -- tmpl dump autofs --output /tmp/b.yaml
  [ "$status" -eq 0 ]
  grep -q 'b.yaml' "$TV_CASE/home/st/talvex/talvex.log"
  tv_run --user --env XDG_STATE_HOME=rel -- tmpl dump autofs --output /tmp/c.yaml
  [ "$status" -eq 0 ]
  grep -q 'c.yaml' "$own"
  [ ! -e "$TV_CASE/work/rel" ]
  tv_assert_eq "$(LOG)" "$before"
}

@test "root passes over a configuration file another user could have written" {
  local warn='[w] 忽略配置文件 ./talvex.yaml: 属主为 nobody、权限为 0644，以 root 运行时只读取属于 root 且组和其他用户不可写的配置文件'
  printf 'db:\n  path: /etc/sudoers.d\n  name: zz-talvex\n' > "$TV_CASE/work/talvex.yaml"
  chown 65534:65534 "$TV_CASE/work/talvex.yaml"
  printf 'db:\n  name: from-home.db\n' > "$TV_CASE/home/.talvex.yaml"
  tv_run -- init database
  [ "$status" -eq 0 ]
  local c
  c=$(tv_console "$output")
  # Loaded twice in this run, warned once.
  [ "$(printf '%s\n' "$c" | grep -cF "$warn")" = 1 ]
  [ -f "$TV_CASE/varlib/talvex/from-home.db" ]
  [ ! -e "$TV_CASE/etc/sudoers.d/zz-talvex" ]
  grep -qF "[WARN] ${warn#\[w\] }" "$TV_CASE/varlog/talvex/talvex.log"

  # Root's own file that group or others may write is passed over too.
  chown 0:0 "$TV_CASE/work/talvex.yaml"
  chmod 664 "$TV_CASE/work/talvex.yaml"
  tv_run -- -v help init
  [[ "$(tv_console "$output")" == *"[w] 忽略配置文件 ./talvex.yaml: 属主为 root、权限为 0664，"* ]]
  [[ "$(tv_console "$output")" == *"[d] 数据库名称: from-home.db "* ]]

  # Named by --config, it is not replaced by the defaults: loading fails.
  tv_run -- --config ./talvex.yaml help init
  [ "$status" -eq 0 ]
  [[ "$(tv_console "${lines[0]}")" == "[w] 加载配置失败: 加载配置文件 ./talvex.yaml 失败: 属主为 root、权限为 0664，以 root 运行时"* ]]

  # Other users read what they find: the rule guards root.
  chmod 644 "$TV_CASE/work/talvex.yaml"
  chown 65534:65534 "$TV_CASE/work/talvex.yaml"
  tv_log_writable
  tv_run --user -- -v help init
  [ "$status" -eq 0 ]
  [[ "$(tv_console "$output")" == *"[d] 数据库名称: zz-talvex "* ]]
  [[ "$output" != *"忽略配置文件"* ]]
}

@test "--version prints the build's version and touches nothing" {
  local version
  version=$(sed -n 's/^project(talvex VERSION \([0-9.]*\).*/\1/p' "$BATS_TEST_DIRNAME/../../CMakeLists.txt")
  [ -n "$version" ]
  for who in "" --user; do
    tv_run $who -- --version
    [ "$status" -eq 0 ]
    tv_assert_eq "$output" "talvex version $version"
    [ -z "$stderr" ]
  done
  [ ! -e "$TV_CASE/varlog/talvex" ]
  # The root's alone; -v stays --verbose.
  tv_run -- tmpl --version
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: unknown flag: --version"* ]]
  tv_run -- -v --help
  [ "$status" -eq 0 ]
  [[ "$output" == "Talvex - HPC集群一体化运维工具"* ]]
}

@test "a failed run leaves its command line and its error in the log file only" {
  local FAKE="$TV_CASE/fake"
  mkdir -m 755 "$FAKE"
  printf '#!/bin/sh\nexit 100\n' > "$FAKE/apt-get"
  chmod 755 "$FAKE/apt-get"

  # A child's failing status, without -v: the error line alone.
  TV_PATH="$FAKE" tv_run -- soft install htop --type deb -s x
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: exit status 100"* ]]
  [[ "$output" != *"exit status 100"* ]]
  [[ "$(tv_logfile | tail -1)" == "[ERROR] 命令执行失败: exit status 100" ]]
  ! grep -q '命令行' "$TV_CASE/varlog/talvex/talvex.log"

  # A refusal after the start-up hook, with -v: the command line first, its
  # URL credentials hidden, and the console exactly as without the log lines.
  : > "$TV_CASE/varlog/talvex/talvex.log"
  tv_run -- -v tmpl render autofs -f 'http://admin:pw@host/t.yaml'
  [ "$status" -eq 1 ]
  [[ "$stderr" == 'Error: required flag(s) "hostname" not set'* ]]
  [[ "$output" != *"命令行"* && "$output" != *"命令执行失败"* ]]
  [[ "$(tv_logfile | head -1)" =~ ^"[DEBUG] 命令行: talvex -v tmpl render autofs -f http://***@host/t.yaml root.cc:"[0-9]+$ ]]
  [[ "$(tv_logfile | tail -1)" =~ ^"[ERROR] 命令执行失败: required flag(s) \"hostname\" not set root.cc:"[0-9]+$ ]]
  ! grep -q 'admin:pw' "$TV_CASE/varlog/talvex/talvex.log"
  # Every console line is in the file as well, in the same order.
  tv_assert_eq "$(tv_console "$output" | sed -E 's/^\[d\] (.*)  ([a-z_]+\.cc:[0-9]+)$/[DEBUG] \1 \2/; s/^\[w\] (.*)  ([a-z_]+\.cc:[0-9]+)$/[WARN] \1 \2/')" \
    "$(tv_logfile | sed '1d;$d')"

  # A "n" answer at the confirmation.
  tv_run -- init database
  printf 'n\n' > "$TV_CASE/answer"
  tv_run --stdin "$TV_CASE/answer" -- init database --force
  [ "$status" -eq 1 ]
  [[ "$(tv_logfile | tail -1)" == "[ERROR] 命令执行失败: 用户取消操作" ]]

  # Refusals before the hook still reach no log.
  : > "$TV_CASE/varlog/talvex/talvex.log"
  tv_run -- tmpl render
  [ "$status" -eq 1 ]
  [ ! -s "$TV_CASE/varlog/talvex/talvex.log" ]
}
