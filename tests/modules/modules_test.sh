#!/usr/bin/env bash
# Writes modulefiles for installed trees under awkward roots and loads each
# with Lmod and with Environment Modules, as a user would: a clean shell
# that sources one init script, `module use`, `module load NAME/VERSION`,
# then runs the installed program and reads the variables back; after
# `module unload` the program is gone again. Both systems hard-code their
# paths under /usr, so the unpacked packages are laid over /usr inside a
# private mount namespace; the machine's /usr is never changed.
#   tests/modules/modules_test.sh SOFT_RECORD_TOOL DEBROOT
set -u
tool=$(readlink -f "$1")
debroot=$2

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the module tests need root for a private mount namespace"
command -v unshare >/dev/null || skip "unshare is not installed"
[ -f "$debroot/.packages" ] || skip "$debroot is missing: scripts/setup unpacks lmod and environment-modules there"
unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount is not permitted here"

case_dir=$(mktemp -d /var/tmp/talvex-modules.XXXXXX)
trap 'rm -rf "$case_dir"' EXIT
chmod 755 "$case_dir"
mods=$case_dir/mods

# Install roots whose names need Tcl quoting: spaces, balanced and
# unbalanced braces, brackets, $, quotes and backquotes, ;, #. ('"', '\' and
# non-ASCII bytes are refused by the writer: these systems garble them.)
roots=(
  "$case_dir/sw/plain/tvhello/1.0"
  "$case_dir/sw/my app {x}/tvhello/1.0"
  "$case_dir/sw/\$HOME [exec false] 'single' \`tick\`/1.0"
  "$case_dir/sw/odd}{brace #semi;colon ]]/1.0"
  "$case_dir/sw/a=b%c,d@e+f~g^h!i&j|k*l?m(n)<o>/1.0"
)

fail=0
for i in "${!roots[@]}"; do
  root=${roots[$i]}
  name=tvhello$i
  mkdir -p "$root/bin" "$root/lib" "$root/share/man"
  printf '#!/bin/sh\necho "hello from %s"\n' "$name" >"$root/bin/$name"
  chmod 755 "$root/bin/$name"
  version=1.0
  [ "$i" = 0 ] && version=  # a version-less install: the modulefile MODS/NAME
  "$tool" modulefile "$mods" "$name" "$version" "$root" >/dev/null || { echo "FAIL: modulefile for $root"; fail=1; continue; }
done
# The syntax check of a plain Tcl interpreter first: it names the line.
for f in "$mods"/*/* "$mods"/tvhello0; do
  tclsh /dev/stdin "$f" <<'TCL' || { echo "FAIL: tclsh rejects $f"; fail=1; }
set f [open [lindex $argv 0]]; set s [read $f]; close $f
if {![string match "#%Module*" $s]} { puts stderr "missing #%Module cookie"; exit 1 }
set i [interp create -safe]
$i eval {proc unknown args {}}
if {[catch {$i eval $s} err]} { puts stderr $err; exit 1 }
TCL
done

# What each load must show: the program's path, its output, the variables.
expect_for() {
  local i=$1 root=$2
  printf '%s\n' "$root/bin/tvhello$i" "hello from tvhello$i" "ROOT=$root" \
    "CMAKE=$root" "LD=$root/lib" "MAN=$root/share/man" "unloaded"
}
probe_for() {
  local i=$1 mod=$2
  cat <<PROBE
module use '$mods' || exit 1
module load $mod || exit 1
command -v tvhello$i
tvhello$i
printf 'ROOT=%s\n' "\$TVHELLO${i}_ROOT"
printf 'CMAKE=%s\n' "\$CMAKE_PREFIX_PATH"
printf 'LD=%s\n' "\$LD_LIBRARY_PATH"
printf 'MAN=%s\n' "\$MANPATH"
module unload $mod || exit 1
command -v tvhello$i >/dev/null || echo unloaded
PROBE
}

for system in lmod modules; do
  case $system in
    lmod) init=/usr/share/lmod/lmod/init/bash ;;
    modules) init=/usr/share/modules/init/bash ;;
  esac
  for i in "${!roots[@]}"; do
    root=${roots[$i]}
    mod=tvhello$i/1.0
    [ "$i" = 0 ] && mod=tvhello0
    probe_for "$i" "$mod" >"$case_dir/probe.sh"
    got=$(unshare --mount --propagation private bash -c '
      mount -t overlay overlay -o lowerdir="$1"/usr:/usr /usr || exit 3
      exec env -i HOME=/nonexistent PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        bash --norc --noprofile -c ". $2 && . $3"' _ "$debroot" "$init" "$case_dir/probe.sh" 2>"$case_dir/err")
    want=$(expect_for "$i" "$root")
    if [ "$got" != "$want" ]; then
      echo "FAIL: $system, module load $mod for root: $root"
      diff <(echo "$want") <(echo "$got") | sed 's/^/  /'
      sed 's/^/  stderr: /' "$case_dir/err"
      echo "  modulefile:"
      sed 's/^/    /' "$mods/${mod%/1.0}"$([ "$i" = 0 ] || echo /1.0)
      fail=1
    else
      echo "ok: $system, $mod ($root)"
    fi
  done
done
exit $fail
