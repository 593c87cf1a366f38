#!/usr/bin/env bash
# Installs a build tree into a temporary DESTDIR with `cmake --install
# --prefix /usr` and checks what an administrator gets: the binary, one
# manual page per command that renders without a warning, the completion
# files (bash's completing in a real bash), the README and licence, and no
# /etc or /var folders (talvex makes those itself on first use). The
# machine's /usr is never written.
#   install_test.sh CMAKE BUILD_DIR
# Exit 77 (skipped) when a tool is missing or no private mount namespace can
# be had for running the installed binary.
set -u
cmake=$1
build=$2

skip() { echo "SKIPPED: $*"; exit 77; }
command -v "$cmake" >/dev/null || skip "cmake is not installed"
command -v man >/dev/null || skip "man is not installed (package man-db)"
command -v groff >/dev/null || skip "groff is not installed (package groff)"
[ -f "$build/cmake_install.cmake" ] || skip "$build is not a configured build tree"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/talvex-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

dest="$tmp/dest"
DESTDIR="$dest" "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; echo "FAIL: cmake --install failed"; exit 1; }
usr="$dest/usr"

# --- files --------------------------------------------------------------------
[ -x "$usr/bin/talvex" ] || fail "usr/bin/talvex is missing or not executable"
for f in share/bash-completion/completions/talvex \
         share/zsh/vendor-completions/_talvex \
         share/fish/vendor_completions.d/talvex.fish \
         share/doc/talvex/README.md \
         share/doc/talvex/LICENSE; do
  [ -s "$usr/$f" ] || fail "usr/$f is missing or empty"
done

# Nothing outside /usr, and no configuration, log or database folders.
others=$(cd "$dest" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$others" ] || fail "installed outside /usr: $others"
shipped=$(cd "$dest" && find . -type d \( -name etc -o -name var \) | sort)
[ -z "$shipped" ] || fail "etc or var folders are shipped: $shipped"

# --- manual pages -------------------------------------------------------------
pages=(talvex
       talvex-init talvex-init-config talvex-init-database
       talvex-soft talvex-soft-install
       talvex-tmpl talvex-tmpl-render talvex-tmpl-dump talvex-tmpl-list
       talvex-completion talvex-completion-bash talvex-completion-fish
       talvex-completion-powershell talvex-completion-zsh)
man8="$usr/share/man/man8"
for p in "${pages[@]}"; do
  [ -s "$man8/$p.8" ] || fail "usr/share/man/man8/$p.8 is missing or empty"
done
# Every page the generator wrote is installed, and nothing else is: a new
# command whose page the install rules forget fails here.
generated=$(cd "$build/doc/man8" 2>/dev/null && ls -1 *.8 | sort)
installed=$(cd "$man8" 2>/dev/null && ls -1 | sort)
[ -n "$generated" ] || fail "no pages were generated in $build/doc/man8"
if [ "$generated" != "$installed" ]; then
  diff -u <(echo "$generated") <(echo "$installed")
  fail "the installed pages differ from the generated ones (- generated only, + installed only)"
fi

# The pages carry Chinese help texts; they render in a UTF-8 locale.
for page in "$man8"/*.8; do
  name=$(basename "$page" .8)
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/page.err"
  st=$?
  [ $st -eq 0 ] || fail "man -l $name.8 exited with $st"
  if [ -s "$tmp/page.err" ]; then
    cat "$tmp/page.err"
    fail "man --warnings -l $name.8 warned"
  fi
  grep -q "^NAME" "$tmp/page.txt" && grep -q "^SYNOPSIS" "$tmp/page.txt" \
    || fail "$name.8 renders without NAME or SYNOPSIS"
  grep -Eq "^ +$name - " "$tmp/page.txt" || fail "$name.8 has no NAME line for $name"
done
if [ -s "$man8/talvex-tmpl-render.8" ]; then
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man8/talvex-tmpl-render.8" >"$tmp/render.txt" 2>/dev/null
  grep -Eq '^ +talvex tmpl render <template-name> \[flags\]$' "$tmp/render.txt" \
    || fail "talvex-tmpl-render.8 shows no synopsis line"
  grep -Eq '^ +-o, --output string$' "$tmp/render.txt" || fail "talvex-tmpl-render.8 lists no --output"
  grep -q '(default "/")' "$tmp/render.txt" || fail "talvex-tmpl-render.8 shows no default of --output"
  grep -q '/etc/auto.master' "$tmp/render.txt" || fail "talvex-tmpl-render.8 names no /etc/auto.master"
  grep -q 'talvex-tmpl(8)' "$tmp/render.txt" || fail "talvex-tmpl-render.8 links no talvex-tmpl(8)"
fi

# --- bash completion ----------------------------------------------------------
# The installed binary answers the completion requests; it runs in a private
# mount namespace whose /etc, /var/log and /var/lib are folders of this test,
# which also shows that completing writes nothing there.
completion_skipped=""
ns=()
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  ns=(unshare --mount --propagation private)
elif command -v unshare >/dev/null && unshare --user --map-root-user --mount true 2>/dev/null; then
  ns=(unshare --user --map-root-user --mount --propagation private)
fi
if [ ${#ns[@]} -eq 0 ]; then
  completion_skipped="no private mount namespace can be had (not root, or no unshare)"
elif [ -s "$usr/share/bash-completion/completions/talvex" ]; then
  mkdir -p "$tmp"/{etc-up,etc-work,varlog,varlib}
  cat >"$tmp/complete.sh" <<'EOF'
set -u
usr=$1
tmp=$2
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$tmp/etc-up,workdir=$tmp/etc-work" /etc || exit 3
mount --bind "$tmp/varlog" /var/log || exit 3
mount --bind "$tmp/varlib" /var/lib || exit 3
# A real bash without start-up files, the installed binary first on PATH.
PATH="$usr/bin:$PATH" HOME="$tmp" bash --norc --noprofile -c '
  source "$1/share/bash-completion/completions/talvex" || exit 4
  registration=$(complete -p talvex) || exit 5
  func=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registration")
  [ -n "$func" ] || exit 6
  COMP_WORDS=(talvex tm)
  COMP_CWORD=1
  COMP_LINE="talvex tm"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" talvex tm talvex
  printf "%s\n" "${COMPREPLY[@]}"
' bash "$usr"
EOF
  out=$("${ns[@]}" bash "$tmp/complete.sh" "$usr" "$tmp" 2>"$tmp/complete.err")
  st=$?
  if [ $st -eq 3 ]; then
    completion_skipped="the private mount namespace could not mount its folders: $(cat "$tmp/complete.err")"
  elif [ $st -ne 0 ]; then
    cat "$tmp/complete.err"
    fail "the bash completion check exited with $st"
  elif [ "$out" != "tmpl" ]; then
    fail "bash completes 'talvex tm' to '$out', want 'tmpl'"
  fi
  written=$(cd "$tmp" && find etc-up varlog varlib -mindepth 1 2>/dev/null)
  [ -z "$written" ] || fail "completing wrote files: $written"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
if [ -n "$completion_skipped" ]; then
  skip "install checks passed, but the bash completion check was not run: $completion_skipped"
fi
echo "install checks passed (${#pages[@]} manual pages)"
