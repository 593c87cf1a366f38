#!/usr/bin/env bash
# Builds and runs the template language fuzzer (clang only, outside the
# normal build):
#   fuzz/build_text.sh [SECONDS] [OUTDIR]      (default 180 s, fuzz/out)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
out=${2:-$here/out}
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -DFMT_HEADER_ONLY -I"$src" \
  "$here/text_fuzz.cc" \
  "$src"/templating/text/{template,position,value,lex,unquote,parse,exec,funcs,printf}.cc \
  "$src/util/format.cc" "$src/util/numbers.cc" \
  -o "$out/text_fuzz"
# Seeds: the constructs of the language, one file each.
corpus=$out/corpus-text
mkdir -p "$corpus"
seed() { printf '%s' "$2" >"$corpus/$1"; }
seed plain 'host {{ .Node.Hostname }}.{{.Cluster.Domain}}'
seed cond '{{ if .Node.OldHostname }}true{{ end }}'
seed else '{{if .X.t}}a{{else if .X.n}}b{{else}}c{{end}}{{with .Node}}{{.IP}}{{else}}-{{end}}'
seed range '{{range $i, $e := .X.list}}{{$i}}={{$e}}{{else}}none{{end}}{{range 3}}{{if eq . 1}}{{continue}}{{end}}{{.}}{{end}}'
seed vars '{{$x := .Node.Hostname}}{{$x = printf "%s-%d" $x 7}}{{$x}}{{$.Cluster.Name}}'
seed pipes '{{.Node.IP | printf "%q" | len}} {{(index .X.list 1)}} {{slice "abc" 1 2}}'
seed define '{{define "t"}}[{{.}}]{{end}}{{template "t" .Node.Domain}}{{block "b" .}}{{.X.n}}{{end}}'
seed funcs '{{and 1 0}}{{or 0 "x"}}{{not .X.t}}{{ne 1 2}}{{lt 1.5 2.5}}{{html "<a>"}}{{js "x'\''y"}}{{urlquery "a b"}}{{println 1 2}}'
seed trim "a  {{- /* c */ -}}  b {{- 'x' -}} c {{\`raw\`}} {{0x1F}} {{1e3}} {{nil | print}}"
seed printf '{{printf "%5.2f|%-4s|%x|%v|%+v|%T|%c|%U|%*d|%!" 3.14159 "ab" 255 .X .Node nil 65 66 3 4}}'
"$out/text_fuzz" -max_total_time="${1:-180}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
