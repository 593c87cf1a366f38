#!/bin/sh
# Builds and runs the command-line fuzz target with clang:
#   fuzz/build.sh [seconds]      (default 180)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTALVEX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j8 cli_fuzz

corpus="$build/cli_corpus"
mkdir -p "$corpus"
seed() { printf '%b' "$2" > "$corpus/$1"; }
seed root ''
seed install 'soft\ninstall\nhtop\n-fnt\nrpm\n--src-path=/x\n-j0x10'
seed render 'tmpl\nrender\nx\n--hostname\nh\n--port=017'
seed shadow '-v\ninit\nconfig\n-fp/etc/x'
seed help 'help\ntmpl\ndump\n--help'
seed unknown 'sotf\n--config\nx'
seed complete '__complete\nsoft\ninstall\n-t\nrpm\n--'
seed completion 'completion\nbash'
seed bad '---x\n-xyz\n--=1\n--jobs='

"$build/src/cli/cli_fuzz" -max_total_time="${1:-180}" -print_final_stats=1 "$corpus"
