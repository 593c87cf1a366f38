#!/usr/bin/env bats
# soft install: the flag rules, the superuser check, dry runs, package
# installs through fake managers, and real binary and source installs of
# small archives that the cases build themselves.

load lib/talvex

setup() {
  tv_setup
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
[i]   安装路径: /opt/talvex/software"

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
  [[ "$stderr" == *"Error: 安装路径已存在: /opt/tool (使用 --force 覆盖)"* ]]
  [ -e "$TV_CASE/opt/tool/marker" ]

  tv_run -- soft install tool --type binary -b "$TV_CASE/tool.tar.gz" -p /opt/tool --force
  [ "$status" -eq 0 ]
  [ ! -e "$TV_CASE/opt/tool/marker" ]
  [ -x "$TV_CASE/opt/tool/bin/tool" ]
  [ "$(ls -A "$TV_CASE/opt")" = tool ]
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

  tv_run -- soft install hello --type source -s "http://127.0.0.1:9/hello.tar.gz" --offline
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
