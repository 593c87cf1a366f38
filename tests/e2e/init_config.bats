#!/usr/bin/env bats
# talvex init config: the default file, its refusal to overwrite, and writes
# that never leave a half-written file behind.

load lib/talvex
setup() { tv_setup; }
teardown() { tv_teardown; }

FIX="$BATS_TEST_DIRNAME/fixtures"
CONF="$TV_CASE/etc/talvex/talvex.yaml"

usage() { sed -n '/^Usage:/,$p' "$FIX/help-init-config.txt"; }

@test "writes the default file at the default path, private to root" {
  tv_run -- init config
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$(tv_console "${lines[-1]}")" = "[i] ✅ 配置文件已生成: /etc/talvex/talvex.yaml" ]
  cmp "$TV_CASE/etc/talvex/talvex.yaml" "$FIX/default-config.yaml"
  [ "$(stat -c %a "$TV_CASE/etc/talvex")" = 755 ]
  [ "$(stat -c %a "$TV_CASE/etc/talvex/talvex.yaml")" = 600 ]
  [ "$(wc -l < "$TV_CASE/etc/talvex/talvex.yaml")" = 20 ]
  # --path given as the empty text is the default path too.
  tv_run -- init config -f --path ""
  [ "$(tv_console "${lines[-1]}")" = "[i] ✅ 配置文件已生成: /etc/talvex/talvex.yaml" ]
}

@test "refuses an existing file without --force and leaves it untouched" {
  tv_run -- init config
  touch -d '2020-01-01 00:00:00' "$TV_CASE/etc/talvex/talvex.yaml"
  local before
  before=$(stat -c %Y "$TV_CASE/etc/talvex/talvex.yaml")
  tv_run -- init config
  [ "$status" -eq 1 ]
  tv_assert_eq "$stderr" "Error: 配置文件已存在: /etc/talvex/talvex.yaml (使用 --force 覆盖)
$(usage)"
  [ "$(stat -c %Y "$TV_CASE/etc/talvex/talvex.yaml")" = "$before" ]
}

@test "--force rewrites the file and keeps its mode, also through a link" {
  mkdir -p "$TV_CASE/etc/talvex"
  printf 'db:\n  name: mine\n' > "$TV_CASE/etc/talvex/talvex.yaml"
  chmod 640 "$TV_CASE/etc/talvex/talvex.yaml"
  tv_run -- init config -f
  [ "$status" -eq 0 ]
  cmp "$TV_CASE/etc/talvex/talvex.yaml" "$FIX/default-config.yaml"
  [ "$(stat -c %a "$TV_CASE/etc/talvex/talvex.yaml")" = 640 ]

  echo old > "$TV_CASE/srv/real.yaml"
  ln -s real.yaml "$TV_CASE/srv/link.yaml"
  tv_run -- init config --force -p /srv/link.yaml
  [ "$status" -eq 0 ]
  [ -L "$TV_CASE/srv/link.yaml" ]
  cmp "$TV_CASE/srv/real.yaml" "$FIX/default-config.yaml"
}

@test "-p creates missing parents; a bare name lands in the working directory" {
  tv_run -- init config -p /srv/a/b/c/talvex.yaml
  [ "$status" -eq 0 ]
  cmp "$TV_CASE/srv/a/b/c/talvex.yaml" "$FIX/default-config.yaml"
  [ "$(stat -c %a "$TV_CASE/srv/a/b")" = 755 ]
  tv_run -- init config -p my.yaml
  [ "$status" -eq 0 ]
  [ "$(tv_console "${lines[-1]}")" = "[i] ✅ 配置文件已生成: my.yaml" ]
  cmp "$TV_CASE/work/my.yaml" "$FIX/default-config.yaml"
}

@test "a directory as the target fails and stays as it was" {
  mkdir "$TV_CASE/srv/d"
  tv_run -- init config -f -p /srv/d
  [ "$status" -eq 1 ]
  [ "${stderr%%$'\n'*}" = "Error: 写入配置失败: open /srv/d: is a directory" ]
  [ -z "$(ls -A "$TV_CASE/srv/d")" ]
  [ -z "$(ls -A "$TV_CASE/srv" | grep -v '^d$')" ]
}

@test "a full disk leaves the old file whole" {
  tv_run --pre 'mkdir -p /srv/full && mount -t tmpfs -o size=64k tmpfs /srv/full &&
                printf "db:\n  name: old\n" > /srv/full/talvex.yaml &&
                (dd if=/dev/zero of=/srv/full/fill bs=4k 2>/dev/null || true)' \
         --post 'cat /srv/full/talvex.yaml; ls -A /srv/full' \
         -- init config -f -p /srv/full/talvex.yaml
  [ "$status" -eq 1 ]
  [[ "${stderr%%$'\n'*}" == "Error: 写入配置失败: "*"no space left on device" ]]
  tv_assert_eq "$(cat "$TV_CASE/post.out")" "db:
  name: old
fill
talvex.yaml"
}
