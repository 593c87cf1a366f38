#!/usr/bin/env bats
# Targets that are not regular files: a character device or a FIFO is
# written in place and stays what it was; a directory and other special
# files are refused.

load lib/talvex

setup() {
  tv_setup
  tv_db_dir
}
teardown() { tv_teardown; }

# A private /dev holding only a null device, so that a fault cannot harm
# the machine's own.
PRIVATE_DEV='mount -t tmpfs -o mode=755 tmpfs /dev && mknod -m 666 /dev/null c 1 3'

@test "/dev/null stays a device for tmpl dump, a template step and init config" {
  printf 'stages:\n  post:\n    - type: file\n      path: /dev/null\n      content: x\n' >"$TV_CASE/work/t.yaml"
  local -a runs=(
    "tmpl dump autofs -o /dev/null"
    "tmpl render x -f t.yaml --hostname h"
    "init config -f -p /dev/null"
  )
  local args
  for args in "${runs[@]}"; do
    # shellcheck disable=SC2086
    tv_run --pre "$PRIVATE_DEV" --post 'stat -c "%F %a %t:%T" /dev/null; ls -A /dev' -- $args
    [ "$status" -eq 0 ]
    tv_assert_eq "$(cat "$TV_CASE/post.out")" "character special file 666 1:3
null"
  done
}

@test "-o /dev/stdout writes into a pipe" {
  local bin=$TV_BIN
  TV_BIN=/bin/sh tv_run -- -c '"$0" "$@" | cat >piped.out' "$bin" tmpl dump autofs -o /dev/stdout
  [ "$status" -eq 0 ]
  head -c "$(stat -c %s "$TMPLS_DIR/autofs.yaml")" "$TV_CASE/work/piped.out" | cmp - "$TMPLS_DIR/autofs.yaml"
  grep -q "已导出到: /dev/stdout" "$TV_CASE/work/piped.out"
}

@test "a FIFO is written in place when read, refused at once when not" {
  tv_run --pre 'mkfifo /srv/fifo; exec 3<>/srv/fifo' --post 'timeout 5 dd bs=64k count=1 status=none <&3' \
    -- tmpl dump autofs -o /srv/fifo
  [ "$status" -eq 0 ]
  cmp "$TV_CASE/post.out" "$TMPLS_DIR/autofs.yaml"
  [ -p "$TV_CASE/srv/fifo" ]

  tv_run -- tmpl dump autofs -o /srv/fifo
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 管道 /srv/fifo 没有读取端，无法写入" ]
  [ -p "$TV_CASE/srv/fifo" ]
}

@test "a directory and a socket are refused and stay as they were" {
  mkdir "$TV_CASE/srv/d"
  tv_run -- tmpl dump autofs -o /srv/d
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: open /srv/d: is a directory" ]
  [ -z "$(ls -A "$TV_CASE/srv/d")" ]

  python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$TV_CASE/srv/sock"
  tv_run -- init config -f -p /srv/sock
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 写入配置失败: 拒绝写入套接字 /srv/sock" ]
  [ -S "$TV_CASE/srv/sock" ]
}
