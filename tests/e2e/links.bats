#!/usr/bin/env bats
# Links planted by another user must not lead root's writes elsewhere: only
# links the kernel's protected_symlinks rule would follow are followed, and
# below an output root none in a folder of another user.

load lib/talvex

setup() {
  tv_setup
  tv_db_dir
}
teardown() { tv_teardown; }

# A link at PATH (of the case) to TARGET, made by nobody.
plant() {
  ln -s "$2" "$1"
  chown -h 65534:65534 "$1"
}

@test "a link nobody planted in /tmp is not followed by tmpl dump or init config" {
  plant "$TV_CASE/tmp/autofs.yaml" /etc/shadow
  tv_run --cwd /tmp -- tmpl dump autofs
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 拒绝跟随符号链接 autofs.yaml: 链接属于其他用户 (uid 65534)，且所在目录带粘滞位或可被他人写入" ]
  [ ! -e "$TV_CASE/etc/shadow" ]
  [ "$(readlink "$TV_CASE/tmp/autofs.yaml")" = /etc/shadow ]
  [ -z "$(ls -A "$TV_CASE/tmp" | grep -v '^autofs.yaml$')" ]

  plant "$TV_CASE/tmp/talvex.yaml" /etc/shadow
  tv_run -- init config -f -p /tmp/talvex.yaml
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 写入配置失败: 拒绝跟随符号链接 /tmp/talvex.yaml: 链接属于其他用户 (uid 65534)，且所在目录带粘滞位或可被他人写入" ]
  [ ! -e "$TV_CASE/etc/shadow" ]

  # Root's own link there is followed as before: its target is replaced.
  echo old >"$TV_CASE/srv/mine.yaml"
  ln -s /srv/mine.yaml "$TV_CASE/tmp/mine.yaml"
  tv_run --cwd /tmp -- tmpl dump autofs -o mine.yaml
  [ "$status" -eq 0 ]
  cmp "$TV_CASE/srv/mine.yaml" "$TMPLS_DIR/autofs.yaml"
  [ -L "$TV_CASE/tmp/mine.yaml" ]
}

@test "a tree of another user with etc -> /etc does not lead tmpl render -o into /etc" {
  printf 'stages:\n  post:\n    - type: file\n      path: etc/auto.evil\n      content: x\n' >"$TV_CASE/work/t.yaml"
  mkdir "$TV_CASE/srv/tree"
  ln -s /etc "$TV_CASE/srv/tree/etc"
  chown -hR 65534:65534 "$TV_CASE/srv/tree"
  tv_run -- tmpl render x -f t.yaml --hostname h -o /srv/tree
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 拒绝跟随符号链接 /srv/tree/etc: 所在目录属于其他用户 (uid 65534)" ]
  [ ! -e "$TV_CASE/etc/auto.evil" ]
  [[ "$output" != *"模板渲染完成"* ]]

  # The last part alone, a link in a folder of that tree.
  printf 'stages:\n  post:\n    - type: file\n      path: sub/x.conf\n      content: x\n' >"$TV_CASE/work/t2.yaml"
  mkdir "$TV_CASE/srv/tree/sub"
  ln -s /etc/auto.evil "$TV_CASE/srv/tree/sub/x.conf"
  chown -hR 65534:65534 "$TV_CASE/srv/tree"
  tv_run -- tmpl render x -f t2.yaml --hostname h -o /srv/tree
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 写入文件 /srv/tree/sub/x.conf 失败: 拒绝跟随符号链接 /srv/tree/sub/x.conf: 所在目录属于其他用户 (uid 65534)" ]
  [ ! -e "$TV_CASE/etc/auto.evil" ]

  # The same tree as root's own: its links are followed as before.
  chown -hR 0:0 "$TV_CASE/srv/tree"
  tv_run -- tmpl render x -f t.yaml --hostname h -o /srv/tree
  [ "$status" -eq 0 ]
  [ "$(cat "$TV_CASE/etc/auto.evil")" = x ]
  [ -L "$TV_CASE/srv/tree/etc" ]
}
