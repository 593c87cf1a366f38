#!/usr/bin/env bash
# Builds and runs the host-range fuzzer (clang only, outside the normal
# build):
#   fuzz/build_hostlist.sh [SECONDS] [OUTDIR]      (default 180 s, fuzz/out)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
out=${2:-$here/out}
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -I"$src" \
  "$here/hostlist_fuzz.cc" \
  "$src"/hostlist/{name,order,expand,compress}.cc \
  -o "$out/hostlist_fuzz"
# Seeds: the shapes of the grammar and of its refusals, one file each.
corpus=$out/corpus-hostlist
mkdir -p "$corpus"
seed() { printf '%b' "$2" >"$corpus/$1"; }
seed bare 'head'
seed padded 'cn[001-128]'
seed list 'cn[1-3,7,10-12]'
seed groups 'r[1-2]n[01-04]-ib'
seed terms 'head,cn[01-04],gpu1'
seed widths 'cn[8-10,08-10,0099-101]'
seed reversed 'cn[5-1]'
seed unbalanced 'cn[1-3,x[2]]]'
seed big 'a[1-1000]b[1-1001]'
seed names 'cn01\ncn02\ncn04\ncn1-ib\nr1n1\nr10n1\nhead'
"$out/hostlist_fuzz" -max_total_time="${1:-180}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
