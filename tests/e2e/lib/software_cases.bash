# Recorded installs end to end, written once for both engines: the cases of
# software.bats (SQLite) and software_mariadb.bats (a MariaDB server). The
# cases use the database only through the commands, so the file that loads
# this says which engine by the configuration it writes; soft_setup then
# initialises the database there.

DEBROOT=$(readlink -f "$BATS_TEST_DIRNAME/../../.cache/debroot")
# Laid over /usr inside the namespace, so it must stay visible there.
TV_KEEP=("$DEBROOT")

soft_setup() {
  tv_run -- init database
  [ "$status" -eq 0 ]
  PKG="$TV_CASE/pkg"
  mkdir -p "$PKG"
}

# /srv/tvgreet-1.2.tar.gz: a source project with a configure script that
# takes --prefix and one option of its own, and a Makefile that builds and
# installs bin/tvgreet, lib/libtvgreet.a and include/tvgreet.h; make's
# GREETING comes from --make-arg.
source_project() {
  local src="$PKG/tvgreet-1.2"
  mkdir -p "$src"
  cat >"$src/configure" <<'EOF'
#!/bin/sh
prefix=/usr/local
style=plain
for a in "$@"; do
  case $a in
    --prefix=*) prefix=${a#--prefix=} ;;
    --with-style=*) style=${a#--with-style=} ;;
  esac
done
printf 'PREFIX = %s\nSTYLE = %s\n' "$prefix" "$style" > Makefile
cat Makefile.in >> Makefile
EOF
  chmod 755 "$src/configure"
  cat >"$src/Makefile.in" <<'EOF'
GREETING = hello
all: tvgreet
tvgreet:
	printf '#!/bin/sh\necho "$(GREETING) ($(STYLE))"\n' > tvgreet
install: tvgreet
	mkdir -p $(PREFIX)/bin $(PREFIX)/lib $(PREFIX)/include
	cp tvgreet $(PREFIX)/bin/tvgreet
	chmod 755 $(PREFIX)/bin/tvgreet
	echo archive > $(PREFIX)/lib/libtvgreet.a
	echo '#define TVGREET 1' > $(PREFIX)/include/tvgreet.h
EOF
  tar -C "$PKG" -czf "$TV_CASE/srv/tvgreet-1.2.tar.gz" tvgreet-1.2
}

# /srv/tvtool-2.0.tar.gz: a binary tree under one top folder.
binary_archive() {
  local top="$PKG/tvtool-2.0"
  mkdir -p "$top/bin" "$top/share/man/man1"
  printf '#!/bin/sh\necho "tvtool 2.0"\n' >"$top/bin/tvtool"
  chmod 755 "$top/bin/tvtool"
  printf '.TH TVTOOL 1\n' >"$top/share/man/man1/tvtool.1"
  tar -C "$PKG" -czf "$TV_CASE/srv/tvtool-2.0.tar.gz" tvtool-2.0
}

# Console lines without their timestamps.
console() { tv_console "$output"; }


soft_source_build() {
  source_project
  tv_run -- soft install tvgreet --type source -s /srv/tvgreet-1.2.tar.gz --version 1.2 \
    --configure-arg --with-style=fancy --make-arg 'GREETING=good day' --notes 'for the chemists'
  [ "$status" -eq 0 ]
  local root=/opt/talvex/software/tvgreet/1.2
  [[ "$(console)" == *"[i] ✅ tvgreet 1.2 已安装到 $root"* ]]
  [[ "$(console)" == *"[i] 模块文件: /opt/talvex/modulefiles/tvgreet/1.2 (module load tvgreet/1.2)"* ]]
  [ "$("$TV_CASE/opt/talvex/software/tvgreet/1.2/bin/tvgreet")" = "good day (fancy)" ]

  tv_run -- soft show tvgreet -o json
  [ "$status" -eq 0 ]
  python3 - "$output" "$root" <<'PY'
import json, sys
d = json.loads(sys.argv[1]); root = sys.argv[2]
assert d["install_method"] == "source" and d["pathversion"] == "1.2" and d["fullversion"] == "1.2", d
assert d["install_path"] == root and d["source_url"] == "/srv/tvgreet-1.2.tar.gz", d
assert len(d["source_checksum"]) == 64 and d["source_checksum_type"] == "sha256", d
assert json.loads(d["configure_params"]) == ["--prefix=" + root, "--with-style=fancy"], d
assert json.loads(d["make_params"]) == ["-j4", "GREETING=good day"], d
assert json.loads(d["make_install_params"]) == ["install", "GREETING=good day"], d
assert d["notes"] == "for the chemists" and d["install_user"] == "root" and d["is_installed"] is True, d
assert d["modulefile"] == "/opt/talvex/modulefiles/tvgreet/1.2", d
m = d["manifest"]
assert m["path"] == "/var/lib/talvex/software/tvgreet.manifest", m
assert (m["files"], m["dirs"], m["links"]) == (3, 4, 0), m
assert d["build_log"] == "/var/lib/talvex/software/tvgreet.log", d
PY
  grep -q 'good day' "$TV_CASE/varlib/talvex/software/tvgreet.log"

  [ -f "$DEBROOT/.packages" ] || skip "$DEBROOT is missing: scripts/setup unpacks lmod and environment-modules there"
  local sys init
  for sys in lmod modules; do
    case $sys in
      lmod) init=/usr/share/lmod/lmod/init/bash ;;
      modules) init=/usr/share/modules/init/bash ;;
    esac
    cat >"$TV_CASE/probe.sh" <<'EOF'
module use /opt/talvex/modulefiles || exit 1
module load tvgreet/1.2 || exit 1
command -v tvgreet
tvgreet
printf '%s\n' "$TVGREET_ROOT" "$CMAKE_PREFIX_PATH" "$LIBRARY_PATH" "$CPATH"
module unload tvgreet/1.2 || exit 1
command -v tvgreet >/dev/null || echo unloaded
EOF
    # The module systems run as nobody, in a shell that sources one init
    # script, with the packages laid over /usr inside the namespace.
    tv_run --post "mount -t overlay overlay -o lowerdir=$DEBROOT/usr:/usr /usr && \
      setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=/nonexistent \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin bash --norc --noprofile -c '. $init && . $TV_CASE/probe.sh'" \
      -- soft list
    [ "$status" -eq 0 ]
    tv_assert_eq "$(cat "$TV_CASE/post.out")" "$root/bin/tvgreet
good day (fancy)
$root
$root
$root/lib
$root/include
unloaded"
  done
}

soft_binary_lifecycle() {
  binary_archive
  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --version 2.0
  [ "$status" -eq 0 ]
  local root=/opt/talvex/software/tvtool/2.0

  tv_run -- soft list -o json
  [ "$status" -eq 0 ]
  python3 - "$output" "$root" <<'PY'
import json, re, sys
rows = json.loads(sys.argv[1])
assert len(rows) == 1, rows
r = rows[0]
assert list(r) == ["name", "version", "method", "prefix", "installed", "user", "modulefile"], r
assert (r["name"], r["version"], r["method"], r["prefix"], r["user"]) == ("tvtool", "2.0", "binary", sys.argv[2], "root"), r
assert r["modulefile"] == "/opt/talvex/modulefiles/tvtool/2.0", r
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", r["installed"]), r
PY
  tv_run -- soft list
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "NAME     VERSION   METHOD   PREFIX                            INSTALLED                   USER   MODULEFILE" ]
  [[ "${lines[1]}" == "tvtool   2.0       binary   $root   "*"   root   /opt/talvex/modulefiles/tvtool/2.0" ]]

  tv_run -- soft show tvtool
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\nmanifest:\n  path: /var/lib/talvex/software/tvtool.manifest\n  files: 2\n  dirs: 5\n'* ]]
  [[ "$output" == *$'\nbuild_log: null' ]]

  tv_run -- soft verify tvtool
  [ "$status" -eq 0 ]
  [[ "$(console)" == "[i] ✅ tvtool 与安装清单一致" ]]

  # A changed program, a removed page, a file of nobody's, a mode changed.
  local t="$TV_CASE$root"
  printf '#!/bin/sh\necho "tvtool 2.1"\n' >"$t/bin/tvtool"
  rm "$t/share/man/man1/tvtool.1"
  echo x >"$t/bin/extra"
  chmod 700 "$t/share"
  tv_run -- soft verify tvtool
  [ "$status" -eq 1 ]
  [ -z "$stderr" ]
  tv_assert_eq "$output" "多余: bin/extra
已修改 (内容): bin/tvtool
已修改 (权限): share
缺失: share/man/man1/tvtool.1"
  tv_run -- soft verify
  [ "$status" -eq 1 ]
  [ "${lines[0]}" = "tvtool: 多余: bin/extra" ]
  [ "${#lines[@]}" -eq 4 ]

  tv_run --stdin <(echo n) -- soft remove tvtool
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 用户取消操作"* ]]
  [ -x "$t/bin/tvtool" ]

  # What remove takes is the manifest's: the stray file stays, with its folder.
  tv_run -- soft remove tvtool --yes
  [ "$status" -eq 0 ]
  [[ "$(console)" == *"[i]   保留目录 (含有不属于此安装的文件): $root/bin"* ]]
  tv_assert_eq "$(cd "$TV_CASE/opt" && find . | sort)" ".
./talvex
./talvex/modulefiles
./talvex/software
./talvex/software/tvtool
./talvex/software/tvtool/2.0
./talvex/software/tvtool/2.0/bin
./talvex/software/tvtool/2.0/bin/extra"
  [ -z "$(ls "$TV_CASE/varlib/talvex/software")" ]
  tv_run -- soft list -o json
  [ "$output" = "[]" ]

  # Installed again and removed untouched: nothing of it is left.
  rm -r "$TV_CASE/opt/talvex/software/tvtool"
  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --version 2.0
  [ "$status" -eq 0 ]
  tv_run -- soft remove tvtool --yes
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cd "$TV_CASE/opt" && find . | sort)" ".
./talvex
./talvex/modulefiles
./talvex/software"
  tv_run -- soft remove tvtool --yes
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 未找到已安装的软件: tvtool"* ]]
}

soft_shared_prefix() {
  source_project
  mkdir -p "$TV_CASE/srv/shared/bin" "$TV_CASE/srv/shared/lib"
  echo 'not ours' >"$TV_CASE/srv/shared/bin/foreign"
  tv_run -- soft install tvgreet --type source -s /srv/tvgreet-1.2.tar.gz -p /srv/shared --no-module
  [ "$status" -eq 0 ]
  tv_run -- soft verify tvgreet
  [ "$status" -eq 0 ]
  echo 'also not ours' >"$TV_CASE/srv/shared/lib/other.a"
  tv_run -- soft verify tvgreet
  [ "$status" -eq 0 ]

  tv_run -- soft remove tvgreet --yes
  [ "$status" -eq 0 ]
  tv_assert_eq "$(cd "$TV_CASE/srv/shared" && find . | sort)" ".
./bin
./bin/foreign
./lib
./lib/other.a"
}

soft_refused() {
  binary_archive
  local sum
  sum=$(sha256sum "$TV_CASE/srv/tvtool-2.0.tar.gz" | cut -d' ' -f1)
  local wrong=0000000000000000000000000000000000000000000000000000000000000000
  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --sha256 "$wrong"
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 校验和不匹配: 期望 $wrong, 实际 $sum: /srv/tvtool-2.0.tar.gz"* ]]

  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --sha256 xyz
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: --sha256 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): xyz"* ]]
  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --sha256
  [ "$status" -eq 1 ]
  [[ "$stderr" == 'Error: flag needs an argument: --sha256'* ]]
  tv_run -- soft install ../x --type binary -b /srv/tvtool-2.0.tar.gz
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 软件名不能含有 / 或 .. (会成为路径): ../x"* ]]
  mkdir -p "$TV_CASE/opt/ro"
  tv_run --pre 'mount -o bind,ro /opt/ro /opt/ro' -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --module-root /opt/ro/mods
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 模块文件目录不可写: /opt/ro: "* ]]

  tv_assert_eq "$(cd "$TV_CASE/opt" && find . | sort)" ".
./ro"
  [ -z "$(ls "$TV_CASE/varlib/talvex/software" 2>/dev/null | grep -v '^\.' || true)" ]
  tv_run -- soft list -o json
  [ "$output" = "[]" ]

  # The right sum installs.
  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --sha256 "${sum^^}"
  [ "$status" -eq 0 ]
  tv_run -- soft show tvtool -o json
  [[ "$output" == *"\"source_checksum\": \"$sum\""* ]]
}

soft_other_user() {
  binary_archive
  tv_run -- soft install tvtool --type binary -b /srv/tvtool-2.0.tar.gz --version 2.0
  [ "$status" -eq 0 ]
  tv_log_writable

  tv_run --user -- soft list -o json
  [ "$status" -eq 0 ]
  [ "$(python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["name"])' <<<"$output")" = tvtool ]
  tv_run --user -- soft show tvtool
  [ "$status" -eq 0 ]
  tv_run --user -- soft verify
  [ "$status" -eq 0 ]

  tv_run --user -- soft install tvtool2 --type binary -b /srv/tvtool-2.0.tar.gz
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 此操作需要 root 权限，请使用 sudo 或切换到 root 用户"* ]]
  tv_run --user -- soft remove tvtool --yes
  [ "$status" -eq 1 ]
  [[ "$(console)" == *"[f] 需要 root 权限: 此操作需要 root 权限，请使用 sudo 或切换到 root 用户"* ]]
  [ -x "$TV_CASE/opt/talvex/software/tvtool/2.0/bin/tvtool" ]
  tv_run -- soft list -o csv
  [ "${#lines[@]}" -eq 2 ]
}

soft_dry_run() {
  tv_run -- soft install openmpi --type binary -b /srv/openmpi.tar.gz --version 4.1.6 --dry-run
  [ "$status" -eq 0 ]
  tv_assert_eq "$(console)" "[i] [干运行] 将要安装 openmpi
[i]   安装类型: binary
[i]   二进制包: /srv/openmpi.tar.gz
[i]   安装路径: /opt/talvex/software/openmpi/4.1.6"
  [ -z "$(ls -A "$TV_CASE/opt")" ]

  tv_run -- soft --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"  install     安装软件
  list        列出已安装的软件
  remove      卸载已安装的软件
  show        显示软件的安装记录
  verify      校验已安装软件的文件"* ]]
}
