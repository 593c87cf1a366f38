#!/usr/bin/env bats
# soft install: the flag rules, the superuser check, dry runs, package
# installs through fake managers, and real binary and source installs of
# small archives that the cases build themselves.

load lib/talvex

setup() {
  tv_setup
  # Binary and source installs are recorded in the cluster database.
  tv_run -- init database
  FAKE="$TV_CASE/fake"
  mkdir -p "$FAKE"
  chmod 755 "$FAKE"
}
teardown() { tv_teardown; }

# fake_tool NAME [STATUS]: records its argument count, name and arguments,
# and where its standard input points, in $TV_CASE/record.
fake_tool() {
  cat >"$FAKE/$1" <<EOF
#!/bin/sh
PATH=/usr/bin:/bin
{ echo "\$# \$(basename "\$0") \$*"; readlink /proc/self/fd/0; } >> "$TV_CASE/record"
exit ${2:-0}
EOF
  chmod 755 "$FAKE/$1"
}

# Console info lines without timestamps.
info_lines() {
  tv_console "$output" | grep '^\[i\] ' || true
}

@test "the argument count and the flag rules are enforced in order" {
  tv_run -- soft install
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: accepts 1 arg(s), received 0"* ]]

  tv_run -- soft install a b --type deb -s x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: accepts 1 arg(s), received 2"* ]]

  tv_run -- soft install htop -s x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *'Error: required flag(s) "type" not set'* ]]

  tv_run -- soft install htop --type rpm
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: at least one of the flags in the group [src-path bin-path] is required"* ]]

  tv_run -- soft install x --type source --src-path a --bin-path b
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: if any flags in the group [src-path bin-path] are set none of the others can be; [bin-path src-path] were all set"* ]]
}

@test "a dry run lists the plan and calls no installer" {
  tv_run -- soft install x --type foo --src-path a --dry-run
  [ "$status" -eq 0 ]
  tv_assert_eq "$(info_lines)" "[i] [干运行] 将要安装 x
[i]   安装类型: foo
[i]   源码路径: a
[i]   安装路径: /opt/talvex/software/x"

  # A path flag given with an empty value still counts; empty lines are left out.
  fake_tool apt-get
  TV_PATH="$FAKE" tv_run -- soft install htop -t deb -b '' -p '' -n
  [ "$status" -eq 0 ]
  tv_assert_eq "$(info_lines)" "[i] [干运行] 将要安装 htop
[i]   安装类型: deb"
  [ ! -e "$TV_CASE/record" ]
}

@test "an unknown type is refused, letter case included" {
  tv_run -- soft install x --type foo --src-path a
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 不支持的安装类型: foo"* ]]

  tv_run -- soft install x --type RPM --src-path a
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 不支持的安装类型: RPM"* ]]
}

@test "a user who is not root is refused before any dry-run line" {
  tv_log_writable
  tv_run --user -- soft install x --type deb -s a --dry-run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 此操作需要 root 权限，请使用 sudo 或切换到 root 用户"* ]]
  [[ "$output" != *"干运行"* ]]
}

@test "rpm runs yum in preference to dnf, with stdin the null device" {
  fake_tool yum
  fake_tool dnf
  TV_PATH="$FAKE" tv_run -- soft install htop --type rpm --src-path x
  [ "$status" -eq 0 ]
  [[ "$(info_lines)" == *"[i] 正在通过包管理器安装 htop (rpm)"* ]]
  [[ "$(info_lines)" == *"[i] 执行命令: $FAKE/yum install -y htop"* ]]
  tv_assert_eq "$(cat "$TV_CASE/record")" "3 yum install -y htop
/dev/null"
}

@test "package manager failures and missing managers are reported" {
  fake_tool apt-get 100
  TV_PATH="$FAKE" tv_run -- soft install htop --type deb -s x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: exit status 100"* ]]

  TV_PATH="$FAKE" tv_run -- soft install htop --type rpm -s x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 未找到 yum 或 dnf 包管理器"* ]]
}

@test "a software name that reads as an option is refused before anything runs" {
  fake_tool apt-get
  TV_PATH="$FAKE" tv_run -- soft install --type deb -s x -- -y
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 软件名不能以 '-' 开头: -y"* ]]
  [ ! -e "$TV_CASE/record" ]
}

@test "--jobs 0x10 reaches make as -j16; without configure make is told the prefix" {
  # A make that records like fake_tool and whose install puts a file into
  # the prefix it was given.
  cat >"$FAKE/make" <<EOF
#!/bin/sh
PATH=/usr/bin:/bin
{ echo "\$# \$(basename "\$0") \$*"; readlink /proc/self/fd/0; } >> "$TV_CASE/record"
[ "\$1" = install ] && mkdir -p "\${2#PREFIX=}" && touch "\${2#PREFIX=}/done"
exit 0
EOF
  chmod 755 "$FAKE/make"
  mkdir -p "$TV_CASE/src"
  printf 'all:\n' >"$TV_CASE/src/Makefile"
  TV_PATH="$FAKE:/usr/bin:/bin" tv_run -- soft install x --type source -s "$TV_CASE/src" --jobs 0x10 -p /opt/x
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cat "$TV_CASE/record")" "3 make -j16 PREFIX=/opt/x prefix=/opt/x
/dev/null
3 make install PREFIX=/opt/x prefix=/opt/x
/dev/null"
  [ -e "$TV_CASE/opt/x/done" ]
  [[ "$(info_lines)" == *"[i] ✅ x 已安装到 /opt/x"* ]]

  # A build that puts nothing into the prefix is not reported as installed.
  fake_tool make
  TV_PATH="$FAKE:/usr/bin:/bin" tv_run -- soft install y --type source -s "$TV_CASE/src" -p /opt/y
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 源码安装失败: make install 没有向安装路径 /opt/y 安装任何文件"* ]]
  [[ "$(info_lines)" != *"✅"* ]]
}

@test "a binary archive is installed into the prefix, replaced only with --force" {
  mkdir -p "$TV_CASE/pkg/tool-1.0/bin"
  printf '#!/bin/sh\necho tool\n' >"$TV_CASE/pkg/tool-1.0/bin/tool"
  chmod 755 "$TV_CASE/pkg/tool-1.0/bin/tool"
  tar -C "$TV_CASE/pkg" -czf "$TV_CASE/tool.tar.gz" tool-1.0

  tv_run -- soft install tool --type binary -b "$TV_CASE/tool.tar.gz" -p /opt/tool
  [ "$status" -eq 0 ]
  [ -x "$TV_CASE/opt/tool/bin/tool" ]
  [[ "$(info_lines)" == *"[i] 正在安装二进制包 tool，路径: $TV_CASE/tool.tar.gz"* ]]
  [[ "$(info_lines)" == *"[i] ✅ tool 已安装到 /opt/tool"* ]]

  touch "$TV_CASE/opt/tool/marker"
  tv_run -- soft install tool --type binary -b "$TV_CASE/tool.tar.gz" -p /opt/tool
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 软件已安装: tool (使用 --force 覆盖)"* ]]
  [ -e "$TV_CASE/opt/tool/marker" ]
  # A prefix that holds files of no recorded install is refused too.
  mkdir -p "$TV_CASE/opt/taken"
  touch "$TV_CASE/opt/taken/file"
  tv_run -- soft install other --type binary -b "$TV_CASE/tool.tar.gz" -p /opt/taken
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 安装路径已存在: /opt/taken (使用 --force 覆盖)"* ]]
  rm -r "$TV_CASE/opt/taken"

  tv_run -- soft install tool --type binary -b "$TV_CASE/tool.tar.gz" -p /opt/tool --force
  [ "$status" -eq 0 ]
  [ ! -e "$TV_CASE/opt/tool/marker" ]
  [ -x "$TV_CASE/opt/tool/bin/tool" ]
  tv_assert_eq "$(ls -A "$TV_CASE/opt")" "talvex
tool"
}

@test "a root-owned archive cannot install a set-user-ID program or world-writable files" {
  mkdir -p "$TV_CASE/pkg/bin" "$TV_CASE/pkg/share"
  printf '#!/bin/sh\n' >"$TV_CASE/pkg/bin/tool"
  printf 'x\n' >"$TV_CASE/pkg/share/data"
  chmod 4755 "$TV_CASE/pkg/bin/tool"
  chmod 666 "$TV_CASE/pkg/share/data"
  chmod 777 "$TV_CASE/pkg/share"
  tar -C "$TV_CASE/pkg" --owner=0 --group=0 -czf "$TV_CASE/suid.tar.gz" bin share

  tv_run -- soft install tool --type binary -b "$TV_CASE/suid.tar.gz" -p /opt/tool
  [ "$status" -eq 0 ]
  tv_assert_eq "$(stat -c '%a %n' "$TV_CASE"/opt/tool/bin/tool "$TV_CASE"/opt/tool/share "$TV_CASE"/opt/tool/share/data)" \
    "755 $TV_CASE/opt/tool/bin/tool
755 $TV_CASE/opt/tool/share
644 $TV_CASE/opt/tool/share/data"
}

@test "an archive with an escaping link leaves /opt untouched" {
  mkdir -p "$TV_CASE/pkg/evil"
  ln -s ../../../etc "$TV_CASE/pkg/evil/etc"
  tar -C "$TV_CASE/pkg" -czf "$TV_CASE/evil.tar.gz" evil

  tv_run -- soft install evil --type binary -b "$TV_CASE/evil.tar.gz" -p /opt/evil
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"符号链接指向安装路径之外: evil/etc -> ../../../etc"* ]]
  [ -z "$(ls -A "$TV_CASE/opt")" ]
}

@test "a source archive is configured, built and installed; the build folder goes" {
  mkdir -p "$TV_CASE/pkg/hello-2.0"
  cat >"$TV_CASE/pkg/hello-2.0/configure" <<'EOF'
#!/bin/sh
prefix=/usr/local
for a in "$@"; do case $a in --prefix=*) prefix=${a#--prefix=};; esac; done
printf 'PREFIX = %s\n' "$prefix" > Makefile
cat Makefile.in >> Makefile
EOF
  chmod 755 "$TV_CASE/pkg/hello-2.0/configure"
  printf 'all:\n\techo built > hello\ninstall:\n\tmkdir -p $(PREFIX)/bin\n\tcp hello $(PREFIX)/bin/hello\n' \
    >"$TV_CASE/pkg/hello-2.0/Makefile.in"
  tar -C "$TV_CASE/pkg" -czf "$TV_CASE/hello.tar.gz" hello-2.0

  tv_run -- soft install hello --type source -s "$TV_CASE/hello.tar.gz" -p /opt/hello --version 2.0
  [ "$status" -eq 0 ]
  [ "$(cat "$TV_CASE/opt/hello/bin/hello")" = built ]
  [[ "$(info_lines)" == *"[i] 正在执行 configure: ./configure --prefix=/opt/hello"* ]]
  [[ "$(info_lines)" == *"[i] ✅ hello 2.0 已安装到 /opt/hello"* ]]
  [ -z "$(ls -A "$TV_CASE/tmp")" ]

  tv_run -- soft install hello2 --type source -s "http://127.0.0.1:9/hello.tar.gz" --offline
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 离线模式下不能下载源码: http://127.0.0.1:9/hello.tar.gz"* ]]
}

@test "help lists the flags; --version has no letter and -v stays --verbose" {
  tv_run -- soft install --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"talvex soft install <software> [flags]"* ]]
  [[ "$output" == *"  -t, --type string "*"安装类型: source/binary/rpm/deb"* ]]
  [[ "$output" == *"      --version string "*"软件版本号"* ]]
  [[ "$output" == *"  -j, --jobs int "*"编译线程数 (default 4)"* ]]
  [[ "$output" == *'安装路径 (default "/opt/talvex/software")'* ]]
  [[ "$output" == *"  -v, --verbose "* ]]
}

@test "an archive made with 'tar -C dir .' installs as binary and as source" {
  mkdir -p "$TV_CASE/pkg/tool-1.0/bin"
  cat >"$TV_CASE/pkg/tool-1.0/configure" <<'EOF2'
#!/bin/sh
printf 'all:\ninstall:\n\tmkdir -p %s/bin && cp bin/tool %s/bin/tool\n' "${1#--prefix=}" "${1#--prefix=}" > Makefile
EOF2
  printf '#!/bin/sh\necho tool\n' >"$TV_CASE/pkg/tool-1.0/bin/tool"
  chmod 755 "$TV_CASE/pkg/tool-1.0/bin/tool" "$TV_CASE/pkg/tool-1.0/configure"
  tar -C "$TV_CASE/pkg" -czf "$TV_CASE/dot.tgz" .
  [ "$(tar -tzf "$TV_CASE/dot.tgz" | head -1)" = ./ ]

  tv_run -- soft install tool --type binary -b "$TV_CASE/dot.tgz" -p /opt/bin-tool
  [ "$status" -eq 0 ]
  [ -x "$TV_CASE/opt/bin-tool/bin/tool" ]
  tv_run -- soft install srctool --type source -s "$TV_CASE/dot.tgz" -p /opt/src-tool
  [ "$status" -eq 0 ]
  [ -x "$TV_CASE/opt/src-tool/bin/tool" ]
  tv_assert_eq "$(ls -A "$TV_CASE/opt")" "bin-tool
src-tool
talvex"
  [ -z "$(ls -A "$TV_CASE/tmp")" ]
}

@test "a full disk while unpacking fails the install and keeps the old tree" {
  mkdir -p "$TV_CASE/pkg/app"
  head -c 4194304 /dev/urandom >"$TV_CASE/pkg/app/big"
  printf '#!/bin/sh\ntouch "%s/configured"\n' "$TV_CASE" >"$TV_CASE/pkg/app/configure"
  chmod 755 "$TV_CASE/pkg/app/configure"
  tar -C "$TV_CASE/pkg" -czf "$TV_CASE/big.tar.gz" app

  # The prefix's parent is a 2 MB file system holding a working install.
  small='mkdir -p /opt/small && mount -t tmpfs -o size=2m tmpfs /opt/small && mkdir /opt/small/app && echo old > /opt/small/app/old.txt'
  tv_run --pre "$small" --post 'ls -A /opt/small /opt/small/app' -- \
    soft install app --type binary -b "$TV_CASE/big.tar.gz" -p /opt/small/app --force
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 二进制包安装失败: 写入 app/big 失败: Write failed: no space left on device"* ]]
  [[ "$output" != *"✅"* ]]
  tv_assert_eq "$(cat "$TV_CASE/post.out")" "/opt/small:
app

/opt/small/app:
old.txt"

  # A source install on a full /tmp never runs the cut-short configure.
  tv_run --pre 'mount -t tmpfs -o size=2m tmpfs /tmp' --post 'ls -A /tmp' -- \
    soft install app --type source -s "$TV_CASE/big.tar.gz" -p /opt/app
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 解压源码失败: 写入 app/big 失败: Write failed: no space left on device"* ]]
  [ ! -e "$TV_CASE/configured" ]
  [ ! -s "$TV_CASE/post.out" ]
}

@test "SIGTERM during a build stops it, kills what it started and removes the build folder" {
  # make records its own pid and that of a long job it starts, then waits.
  cat >"$FAKE/make" <<EOF
#!/bin/sh
sleep 60 &
echo \$! > "$TV_CASE/job.pid"
echo \$PPID > "$TV_CASE/talvex.pid"
wait
EOF
  chmod 755 "$FAKE/make"
  mkdir -p "$TV_CASE/src"
  printf 'all:\n' >"$TV_CASE/src/Makefile"
  killer="( for i in \$(seq 200); do [ -s $TV_CASE/talvex.pid ] && break; sleep 0.05; done; kill -TERM \$(cat $TV_CASE/talvex.pid) ) &"
  TV_PATH="$FAKE:/usr/bin:/bin" tv_run --pre "$killer" -- soft install x --type source -s "$TV_CASE/src" -p /opt/new/x
  [ "$status" -eq 143 ]
  [[ "$stderr" == *"Error: 源码编译失败 (make): 收到信号 SIGTERM，安装已中止"* ]]
  [ -z "$(ls -A "$TV_CASE/tmp")" ]
  [ -z "$(ls -A "$TV_CASE/opt")" ]
  job=$(cat "$TV_CASE/job.pid")
  gone() { [ ! -e "/proc/$job" ] || grep -q '^State:.*Z' "/proc/$job/status"; }
  for i in $(seq 50); do gone && break; sleep 0.1; done
  gone
}

@test "a failed build keeps its folder and says where; the source folder stays untouched" {
  mkdir -p "$TV_CASE/src"
  printf 'all:\n\ttouch built && exit 3\n' >"$TV_CASE/src/Makefile"
  tv_run -- soft install x --type source -s "$TV_CASE/src" -p /opt/x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 源码编译失败 (make): exit status 2"* ]]
  kept=$(ls "$TV_CASE/tmp")
  [[ "$kept" == talvex-build-* ]]
  [[ "$(info_lines)" == *"[i] 源码保留在: /tmp/$kept/src"* ]]
  [ -e "$TV_CASE/tmp/$kept/src/built" ]
  [ "$(ls -A "$TV_CASE/src")" = Makefile ]
}

@test "deb and rpm installs name the flags they ignore" {
  fake_tool apt-get
  TV_PATH="$FAKE" tv_run -- soft install htop --type deb -s - -p /opt/x --jobs 8 --offline
  [ "$status" -eq 0 ]
  [[ "$(tv_console "$output")" == *"[w] 忽略对包管理器安装无效的参数: --prefix, --jobs, --offline"* ]]

  TV_PATH="$FAKE" tv_run -- soft install htop --type deb -s - --force
  [ "$status" -eq 0 ]
  [[ "$output" != *"忽略"* ]]
}

@test "credentials in a URL reach neither the console nor the log" {
  url='http://admin:s3cret@127.0.0.1:9/x.tar.gz'
  tv_run -- soft install x --type source -s "$url" --dry-run
  [ "$status" -eq 0 ]
  [[ "$(info_lines)" == *"[i]   源码路径: http://***@127.0.0.1:9/x.tar.gz"* ]]
  tv_run -- soft install x --type source -s "$url" --offline
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 离线模式下不能下载源码: http://***@127.0.0.1:9/x.tar.gz"* ]]
  tv_run --env no_proxy='*' -- soft install x --type source -s "$url" -p /opt/x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 下载 http://***@127.0.0.1:9/x.tar.gz 失败: "* ]]
  ! grep -q s3cret "$TV_CASE/varlog/talvex/talvex.log"
  [[ "$output$stderr" != *s3cret* ]]
}

@test "download progress is shown on a terminal only; --timeout takes a duration" {
  command -v python3 >/dev/null || skip "python3 is needed for the local HTTP server"
  mkdir -p "$TV_CASE/www/hello-1.0"
  printf 'all:\ninstall:\n\tmkdir -p $(PREFIX) && touch $(PREFIX)/done\n' >"$TV_CASE/www/hello-1.0/Makefile"
  tar -C "$TV_CASE/www" -czf "$TV_CASE/www/hello.tar.gz" hello-1.0
  python3 -c '
import functools, http.server, os, sys, threading
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
open(sys.argv[2] + ".tmp", "w").write(str(s.server_address[1])); os.rename(sys.argv[2] + ".tmp", sys.argv[2])
threading.Timer(60, s.shutdown).start(); s.serve_forever()' "$TV_CASE/www" "$TV_CASE/port" 3>&- &
  server=$!
  for i in $(seq 100); do [ -s "$TV_CASE/port" ] && break; sleep 0.05; done
  url="http://127.0.0.1:$(cat "$TV_CASE/port")/hello.tar.gz"

  tv_run --env no_proxy='*' -- soft install hello --type source -s "$url" -p /opt/a --timeout 90s
  [ "$status" -eq 0 ]
  [ -e "$TV_CASE/opt/a/done" ]
  [ -z "$stderr" ]
  tv_run --pty --env no_proxy='*' -- soft install hello2 --type source -s "$url" -p /opt/b
  [ "$status" -eq 0 ]
  [[ "$output" == *"下载中 "*" / "*" (100%)  "*"/s"* ]]

  tv_run -- soft install hello --type source -s "$url" --timeout 30
  [ "$status" -eq 1 ]
  [[ "$stderr" == *'Error: invalid argument "30" for "--timeout" flag: invalid duration "30"'* ]]
  tv_run -- soft install hello --type source -s "$url" --timeout 0s
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 下载总时限必须大于 0: --timeout 0s"* ]]
  kill "$server"
  wait "$server" 2>/dev/null || true
}
