#!/usr/bin/env bats
# The harness itself: what a case writes stays in the case.

load lib/talvex
setup() { tv_setup; }
teardown() { tv_teardown; }

@test "writes inside the namespace land in the case folders" {
  TV_BIN=/bin/sh tv_run -- -c 'echo x > /etc/talvex-harness-probe; echo y > /var/log/probe; id -u'
  [ "$status" -eq 0 ]
  [ "$output" = 0 ]
  [ -f "$TV_CASE/etc/talvex-harness-probe" ]
  [ -f "$TV_CASE/varlog/probe" ]
  [ ! -e /etc/talvex-harness-probe ]
}

@test "--user runs as nobody" {
  TV_BIN=/usr/bin/id tv_run --user -- -u
  [ "$status" -eq 0 ]
  [ "$output" = 65534 ]
}

@test "--pre and --post run inside the same namespace" {
  TV_BIN=/bin/cat tv_run --pre 'mkdir -p /srv/t && mount -t tmpfs -o size=64k tmpfs /srv/t && echo hi > /srv/t/f' \
    --post 'cat /srv/t/f; findmnt -n -o FSTYPE /srv/t' -- /srv/t/f
  [ "$status" -eq 0 ]
  [ "$output" = hi ]
  [ "$(cat "$TV_CASE/post.out")" = "$(printf 'hi\ntmpfs')" ]
  [ ! -e "$TV_CASE/srv/t/f" ]
}
