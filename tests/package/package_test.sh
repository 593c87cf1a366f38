#!/usr/bin/env bash
# Builds the .deb (and the .rpm where rpmbuild exists) from a build tree with
# cpack, unpacks it and checks what an administrator installs: every file the
# install rules name and nothing else, a stripped binary that runs, the
# declared dependencies, and no /etc or /var entries (talvex makes those
# itself on first use).
#   package_test.sh CMAKE CPACK BUILD_DIR VERSION HELP_ROOT_FIXTURE
# Exit 77 (skipped) when the packaging tools are missing.
set -u
cmake=$1
cpack=$2
build=$3
version=$4
help_fixture=$5

skip() { echo "SKIPPED: $*"; exit 77; }
[ -x "$cpack" ] || command -v "$cpack" >/dev/null || skip "cpack is not installed"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps is not installed (package dpkg-dev)"
[ -f "$build/CPackConfig.cmake" ] || skip "$build has no CPackConfig.cmake"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/talvex-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
note() { echo "NOTE: $*"; }

# What `cmake --install` puts under the prefix: the package must hold exactly
# these files, so a new install rule cannot be left out of it.
DESTDIR="$tmp/inst" "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cmake --install failed"; exit 1; }
(cd "$tmp/inst" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/want.list"

# --- the .deb -----------------------------------------------------------------
"$cpack" -G DEB -B "$tmp/deb" --config "$build/CPackConfig.cmake" >"$tmp/cpack-deb.log" 2>&1 \
  || { cat "$tmp/cpack-deb.log"; fail "cpack -G DEB failed"; exit 1; }
debs=("$tmp"/deb/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

root="$tmp/root"
dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x failed"; exit 1; }
(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/deb.list"

if ! diff -u "$tmp/want.list" "$tmp/deb.list" >"$tmp/list.diff"; then
  cat "$tmp/list.diff"
  fail "the .deb does not hold exactly the installed files (- installed only, + packaged only)"
fi

for f in usr/bin/talvex \
         usr/share/doc/talvex/README.md \
         usr/share/doc/talvex/copyright \
         usr/share/bash-completion/completions/talvex \
         usr/share/zsh/vendor-completions/_talvex \
         usr/share/fish/vendor_completions.d/talvex.fish; do
  [ -s "$root/$f" ] || fail "missing or empty in the .deb: $f"
done

# The manual pages come from the doc step; check them once it installs any.
if grep -q '^usr/share/man/man8/' "$tmp/want.list"; then
  grep -Eq '^usr/share/man/man8/talvex\.8(\.gz)?$' "$tmp/deb.list" || fail "missing in the .deb: usr/share/man/man8/talvex.8"
  for page in talvex-init-config talvex-init-database talvex-tmpl-render talvex-tmpl-dump talvex-soft-install; do
    grep -Eq "^usr/share/man/man8/$page\.8(\.gz)?$" "$tmp/deb.list" || fail "missing in the .deb: usr/share/man/man8/$page.8"
  done
else
  note "the install rules hold no manual pages yet; none were checked"
fi

grep -q 'talvex' "$root/usr/share/bash-completion/completions/talvex" \
  && bash -n "$root/usr/share/bash-completion/completions/talvex" \
  || fail "the bash completion file is not a bash script for talvex"

# Entries of the archive itself, directories included.
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/deb.entries"
if grep -Eq '^\./(etc|var)(/|$)' "$tmp/deb.entries"; then
  grep -E '^\./(etc|var)(/|$)' "$tmp/deb.entries"
  fail "the .deb has /etc or /var entries"
fi
if grep -Ev '^\./(usr(/.*)?)?$' "$tmp/deb.entries" | grep -q .; then
  grep -Ev '^\./(usr(/.*)?)?$' "$tmp/deb.entries"
  fail "the .deb has entries outside /usr"
fi
mode=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/talvex" {print $1, $2}')
[ "$mode" = "-rwxr-xr-x root/root" ] || fail "usr/bin/talvex is packaged as '$mode', want -rwxr-xr-x root/root"

# The unpacked binary runs and prints the root help (--help opens no log).
out=$("$root/usr/bin/talvex" --help 2>"$tmp/help.err")
st=$?
[ $st -eq 0 ] || fail "usr/bin/talvex --help exited with $st: $(cat "$tmp/help.err")"
if [ "$out" != "$(cat "$help_fixture")" ]; then
  diff -u "$help_fixture" <(printf '%s\n' "$out")
  fail "usr/bin/talvex --help does not print the root help"
fi

if command -v readelf >/dev/null; then
  if readelf -S "$root/usr/bin/talvex" | grep -Eq '\.debug_|\.symtab'; then
    fail "usr/bin/talvex in the .deb is not stripped"
  fi
else
  note "readelf is missing; stripping not checked"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = talvex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', want $version"
[ "$(field Section)" = admin ] || fail "Section is '$(field Section)', want admin"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer '$(field Maintainer)' has no contact address"
depends=$(field Depends)
echo "Depends: $depends"
for dep in 'libc6 (>= ' 'libarchive13' 'libcurl4'; do
  [[ ", $depends" == *", $dep"* ]] || fail "Depends lacks $dep: $depends"
done
dpkg-deb -I "$deb" | grep -q '^ Depends: .*libc6' || fail "dpkg-deb -I lists no Depends with libc6"

# --- the .rpm -----------------------------------------------------------------
if command -v rpmbuild >/dev/null && command -v rpm >/dev/null; then
  "$cpack" -G RPM -B "$tmp/rpm" --config "$build/CPackConfig.cmake" >"$tmp/cpack-rpm.log" 2>&1 \
    || { cat "$tmp/cpack-rpm.log"; fail "cpack -G RPM failed"; exit 1; }
  rpms=("$tmp"/rpm/*.rpm)
  rpmfile=${rpms[0]}
  echo "built $(basename "$rpmfile")"
  rpm -qpl "$rpmfile" 2>/dev/null | sort >"$tmp/rpm.entries"
  grep -qx /usr/bin/talvex "$tmp/rpm.entries" || fail "rpm -qpl does not list /usr/bin/talvex"
  if grep -Ev '^/usr/' "$tmp/rpm.entries" | grep -q .; then
    grep -Ev '^/usr/' "$tmp/rpm.entries"
    fail "the .rpm has entries outside /usr"
  fi
  # The same files as the .deb (rpm also lists the folders it owns).
  sed 's|^|/|' "$tmp/deb.list" >"$tmp/deb.abs"
  missing=$(comm -23 "$tmp/deb.abs" "$tmp/rpm.entries")
  [ -z "$missing" ] || fail "the .rpm lacks files of the .deb: $missing"
  requires=$(rpm -qpR "$rpmfile" 2>/dev/null)
  for req in 'libc.so.6' 'libarchive.so.13' 'libcurl.so.4'; do
    grep -q "^$req" <<<"$requires" || fail "the .rpm does not require $req"
  done
  rver=$(rpm -qp --qf '%{VERSION}' "$rpmfile" 2>/dev/null)
  [ "$rver" = "$version" ] || fail "rpm Version is '$rver', want $version"
  rlic=$(rpm -qp --qf '%{LICENSE}' "$rpmfile" 2>/dev/null)
  [ "$rlic" = MIT ] || fail "rpm License is '$rlic', want MIT"
else
  note "rpmbuild is not installed; the .rpm was not built"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
