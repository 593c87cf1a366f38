#!/usr/bin/env bats
# tmpl render and tmpl dump, run against the real /etc through an overlay.

load lib/talvex

setup() {
  tv_setup
  tv_db_dir
}
teardown() { tv_teardown; }

# A template file in the working directory.
write_template() {
  printf '%s' "$2" >"$TV_CASE/work/$1"
}

POST_SCRIPT='# --- 脚本开始 ---
mkdir -p /export/apps
echo "AutoFS 配置已生成"

# --- 脚本结束 ---'

@test "render autofs writes the two maps and prints the post script" {
  tv_run -- tmpl render autofs --hostname node7
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[i] ✅ 内置模板 'autofs' 已加载

>>> 执行 post 阶段
$POST_SCRIPT
>>> 执行 configure 阶段
✅ 模板渲染完成"
  tv_assert_eq "$(cat "$TV_CASE/etc/auto.master")" "/share /etc/auto.share --timeout=1200
/home /etc/auto.home --timeout=1200"
  [ "$(tail -c1 "$TV_CASE/etc/auto.master" | od -An -c | tr -d ' ')" = '\n' ]
  [ "$(cat "$TV_CASE/etc/auto.share")" = 'apps -rw,soft,intr node7.cluster.local:/export/&' ]
  [ "$(stat -c %a "$TV_CASE/etc/auto.share")" = 644 ]
  [ ! -e /etc/auto.share ] || [ "$(cat /etc/auto.share)" != 'apps -rw,soft,intr node7.cluster.local:/export/&' ]
  # The log file has the line as well.
  grep -q "\[INFO\] ✅ 内置模板 'autofs' 已加载" "$TV_CASE/varlog/talvex/talvex.log"
}

@test "render autofs with an old host name prints the rename script" {
  tv_run -- tmpl render autofs --hostname node7 --old-hostname node3 --domain hpc.example
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[i] ✅ 内置模板 'autofs' 已加载

>>> 执行 post 阶段
$POST_SCRIPT
>>> 执行 configure 阶段
# --- 脚本开始 ---
sed -i 's/node3/node7/g' /etc/auto.share
systemctl restart autofs
# --- 脚本结束 ---
✅ 模板渲染完成"
  [ "$(cat "$TV_CASE/etc/auto.share")" = 'apps -rw,soft,intr node7.hpc.example:/export/&' ]
}

@test "absolute paths ignore --output, relative ones go under it" {
  write_template t.yaml 'stages:
  post:
    - type: file
      path: etc/x.conf
      content: |
        x={{ .Node.Hostname }}
    - type: file
      path: ../up.conf
      content: up
    - type: file
      path: /etc/talvex-e2e-abs.conf
      content: abs
'
  tv_run -- tmpl render anything -f t.yaml --hostname h1 --output out
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[i] ✅ 外部模板 't.yaml' 已加载

>>> 执行 post 阶段
✅ 模板渲染完成"
  [ "$(cat "$TV_CASE/work/out/etc/x.conf")" = 'x=h1' ]
  [ "$(cat "$TV_CASE/work/up.conf")" = 'up' ]
  [ "$(cat "$TV_CASE/etc/talvex-e2e-abs.conf")" = 'abs' ]
  [ "$(stat -c %a "$TV_CASE/work/out/etc")" = 755 ]

  tv_run -- tmpl render autofs --hostname node7 --output /tmp/out
  [ "$status" -eq 0 ]
  [ -f "$TV_CASE/etc/auto.master" ]
  [ ! -e "$TV_CASE/tmp/out/etc/auto.master" ]
}

@test "the context takes the flags and the configuration's cluster section" {
  mkdir -p "$TV_CASE/etc/talvex"
  printf 'cluster:\n  name: ignored\n  admin_email: root@hpc.example\n  time_zone: Asia/Shanghai\n' \
    >"$TV_CASE/etc/talvex/talvex.yaml"
  write_template ctx.yaml 'stages:
  post:
    - type: script
      content: "{{ .Node.Hostname }}|{{ .Node.OldHostname }}|{{ .Node.Domain }}|{{ .Node.IP }}|{{ .Cluster.Name }}|{{ .Cluster.Domain }}|{{ .Cluster.AdminEmail }}|{{ .Cluster.TimeZone }}"
'
  tv_run -- tmpl render x --file ctx.yaml --hostname h --ip 10.0.0.7 --cluster c1
  [ "$status" -eq 0 ]
  [ "${lines[3]}" = 'h||cluster.local|10.0.0.7|c1|cluster.local|root@hpc.example|Asia/Shanghai' ]
}

@test "stages: only post and configure act, an empty post still has its header" {
  write_template none.yaml 'description: nothing to do
stages:
  pre:
    - type: file
      path: /etc/never
      content: x
'
  tv_run -- tmpl render x -f none.yaml --hostname h
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[i] ✅ 外部模板 'none.yaml' 已加载

✅ 模板渲染完成"
  [ ! -e "$TV_CASE/etc/never" ]

  write_template empty.yaml 'stages:
  post:
  configure:
    - type: script
      content: "echo {{ .Node.Hostname }}"
    - type: file
      path: /etc/never
      content: x
'
  tv_run -- tmpl render x -f empty.yaml --hostname ""
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[i] ✅ 外部模板 'empty.yaml' 已加载

>>> 执行 post 阶段
>>> 执行 configure 阶段
# --- 脚本开始 ---
echo 
# --- 脚本结束 ---
✅ 模板渲染完成"
  [ ! -e "$TV_CASE/etc/never" ]
}

@test "render refusals and failures" {
  tv_run -- tmpl render
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = 'Error: accepts 1 arg(s), received 0' ]
  [ ! -e "$TV_CASE/varlog/talvex/talvex.log" ]

  tv_run -- tmpl render a b --hostname h
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = 'Error: accepts 1 arg(s), received 2' ]

  tv_run -- tmpl render autofs
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = 'Error: required flag(s) "hostname" not set' ]
  [ ! -e "$TV_CASE/etc/auto.master" ]

  # A name outside the catalogue is told which names there are, as dump does.
  local name
  for name in Autofs nosuch autofs.yaml ../tmpls/autofs ''; do
    tv_run -- tmpl render "$name" --hostname h
    [ "$status" -eq 1 ]
    [ "${stderr_lines[0]}" = "Error: 内置模板 '$name' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]" ]
    [ ! -e "$TV_CASE/etc/auto.master" ]
  done

  tv_run -- tmpl render autofs -f missing.yaml --hostname h
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 加载外部模板失败: 无法读取模板文件 missing.yaml: open missing.yaml: no such file or directory" ]

  write_template dup.yaml 'stages: {}
stages: {}
'
  tv_run -- tmpl render x -f dup.yaml --hostname h
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 加载外部模板失败: YAML 解析失败: 2:1: duplicate key" ]
}

@test "a faulty text fails the render wherever it stands, with its place in the file" {
  write_template bad.yaml 'stages:
  post:
    - type: file
      path: /etc/never
      content: fine
  zz-unused:
    - type: nothing
      content: |
        line one
        {{ .Node.Hostname
'
  tv_run -- tmpl render x -f bad.yaml --hostname h
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: 模板渲染失败: 内容模板语法错误: 阶段 zz-unused 第 1 步 (模板文件第 10 行第 "*"列): template: content:2:"* ]]
  [ ! -e "$TV_CASE/etc/never" ]
  [[ "$output" != *">>>"* ]]

  write_template cond.yaml 'stages:
  post:
    - type: script
      condition: "{{ .Node.hostname }}"
      content: sound
'
  tv_run -- tmpl render x -f cond.yaml --hostname h
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: 模板渲染失败: 执行条件模板失败: "* ]]
}

@test "a failing write stops at once and keeps the files before it" {
  write_template w.yaml 'stages:
  post:
    - type: file
      path: first.conf
      content: one
    - type: file
      path: blocker/inner.conf
      content: two
    - type: file
      path: third.conf
      content: three
    - type: script
      content: never printed
  configure:
    - type: script
      content: never printed either
'
  mkdir -p "$TV_CASE/work/out"
  echo file >"$TV_CASE/work/out/blocker"
  tv_run -- tmpl render x -f w.yaml --hostname h -o out
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: mkdir out/blocker: "* ]]
  [ "$(cat "$TV_CASE/work/out/first.conf")" = one ]
  [ ! -e "$TV_CASE/work/out/third.conf" ]
  [[ "$output" != *"never printed"* ]]
  [[ "$output" != *"configure"* ]]
  [[ "$output" != *"模板渲染完成"* ]]
}

@test "many files are written in full by an ordinary user whose processes are limited" {
  # Long runs of files are written on several threads; under a limit that
  # allows no more of them the same files are written by the one there is.
  local steps='' i
  for i in $(seq 100); do
    steps+="    - type: file
      path: d$((i % 3))/f$i.conf
      content: \"v$i\"
"
  done
  write_template many.yaml "stages:
  post:
$steps"
  chmod 644 "$TV_CASE/work/many.yaml"
  chown 65534:65534 "$TV_CASE/home"
  mkdir -m 777 "$TV_CASE/tmp/out"
  local bin=$TV_BIN
  # A sanitizer build's leak check at exit needs a thread the limit forbids.
  TV_BIN=/usr/bin/prlimit tv_run --user --env ASAN_OPTIONS=detect_leaks=0 -- --nproc=1 "$bin" \
    tmpl render x -f "$TV_CASE/work/many.yaml" --hostname h -o /tmp/out
  [ "$status" -eq 0 ]
  [[ "$output" == *"✅ 模板渲染完成"* ]]
  [ "$(find "$TV_CASE/tmp/out" -type f | wc -l)" -eq 100 ]
  [ "$(cat "$TV_CASE/tmp/out/d1/f100.conf")" = v100 ]
  [ "$(cat "$TV_CASE/tmp/out/d0/f3.conf")" = v3 ]
}

@test "with both streams in one file, a stage header comes before the failure under it" {
  write_template w.yaml 'stages:
  post:
    - type: file
      path: adir
      content: x
'
  mkdir -p "$TV_CASE/work/out/adir"
  # Standard output to a file is fully buffered: the header must be flushed
  # before the error reaches standard error.
  local bin=$TV_BIN
  TV_BIN=/bin/sh tv_run -- -c '"$0" "$@" >merged.out 2>&1' "$bin" tmpl render x -f w.yaml --hostname h -o out
  [ "$status" -eq 1 ]
  run grep -n -e '^>>> 执行 post 阶段$' -e '^Error: 写入文件 out/adir 失败: ' "$TV_CASE/work/merged.out"
  [ "${#lines[@]}" -eq 2 ]
  [[ "${lines[0]}" == *":>>> 执行 post 阶段" ]]
  [[ "${lines[1]}" == *":Error: 写入文件 out/adir 失败: "* ]]
}

@test "dump autofs writes the stored bytes and says how to use them" {
  tv_run -- tmpl dump autofs
  [ "$status" -eq 0 ]
  tv_assert_eq "$(tv_console "$output")" "[i] 内置模板 'autofs' 已导出到: autofs.yaml
[i] 你可以编辑此文件，然后用以下命令使用它：
[i]   talvex tmpl render autofs -f autofs.yaml [flags]"
  cmp "$TV_CASE/work/autofs.yaml" "$TMPLS_DIR/autofs.yaml"
  [ "$(stat -c %a "$TV_CASE/work/autofs.yaml")" = 644 ]

  # The dumped file renders like the built-in one.
  tv_run -- tmpl render autofs -f autofs.yaml --hostname node7 --old-hostname node3
  [ "$status" -eq 0 ]
  [[ "$output" == *"sed -i 's/node3/node7/g' /etc/auto.share"* ]]

  tv_run -- tmpl dump autofs -o /srv/my-autofs.yaml
  [ "$status" -eq 0 ]
  cmp "$TV_CASE/srv/my-autofs.yaml" "$TMPLS_DIR/autofs.yaml"
  [[ "$output" == *"talvex tmpl render autofs -f /srv/my-autofs.yaml [flags]" ]]
}

@test "dump refusals and failures" {
  tv_run -- tmpl dump nosuch
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 内置模板 'nosuch' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]" ]

  tv_run -- tmpl dump autofs.yaml
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "Error: 内置模板 'autofs.yaml' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]" ]

  tv_run -- tmpl dump
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = 'Error: accepts 1 arg(s), received 0' ]

  tv_run -- tmpl dump autofs extra
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = 'Error: accepts 1 arg(s), received 2' ]

  tv_run -- tmpl dump autofs --output nodir/x.yaml
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: "*"nodir/x.yaml"*"no such file or directory" ]]
  [ ! -e "$TV_CASE/work/nodir" ]

  # Not root: a place nobody may write gives the system's refusal.
  tv_log_writable
  tv_run --user -- tmpl dump autofs --output /srv/x.yaml
  [ "$status" -eq 1 ]
  [[ "${stderr_lines[0]}" == "Error: "*"/srv/"*"permission denied" ]]
}
