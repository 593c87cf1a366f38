#!/usr/bin/env bash
# Builds the template loader fuzzer (clang only, outside the normal build).
#   fuzz/build_loader.sh [OUTDIR]     then: OUTDIR/template_loader_fuzz CORPUS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
out=${1:-$here/out}
mkdir -p "$out"
cmake -DOUTPUT="$out/tmpls_data.cc" "-DFILES=$here/../tmpls/autofs.yaml" -P "$here/../cmake/embed_files.cmake"
# C++17: clang 14 with the libstdc++ of GCC 12 refuses the recursive
# yaml::Node under C++20, and these files need nothing newer.
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
  -I"$src" \
  "$here/template_loader_fuzz.cc" \
  "$src/templating/loader.cc" "$src/yaml/yaml.cc" \
  "$src/util/fs.cc" "$src/util/path.cc" "$src/util/format.cc" "$src/util/sanitizer_hooks.cc" \
  /usr/lib/x86_64-linux-gnu/libfyaml.a -lfmt \
  -o "$out/template_loader_fuzz"
# A seed corpus: the built-in template and a few shapes of the format.
mkdir -p "$out/corpus-loader"
cp "$here/../tmpls/autofs.yaml" "$out/corpus-loader/"
printf 'stages:\n  post:\n    - type: file\n      path: a\n      content: |\n        x\n' >"$out/corpus-loader/small"
printf 'stages: {a: [{type: x, content: "y"}], b: ~}\n' >"$out/corpus-loader/flow"
printf 'a: &x [1, *x]\n' >"$out/corpus-loader/alias"
echo "built $out/template_loader_fuzz"
