#!/usr/bin/env bash
# Builds one libFuzzer target with clang (build-fuzz/) and runs it on a seed
# corpus:
#   fuzz/run.sh TARGET [SECONDS]     (default 180; 0 builds only)
# TARGET is cli_fuzz, yaml_fuzz, template_loader_fuzz, text_fuzz or hostlist_fuzz. The
# compiler is $CXX, else clang++-16, else clang++ (15 or newer; the optional
# fuzz packages of scripts/setup --fuzz provide it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
target=${1:?usage: fuzz/run.sh TARGET [SECONDS]}
seconds=${2:-180}

cxx=${CXX:-$(command -v clang++-16 || command -v clang++ || echo clang++)}
cc=${CC:-${cxx/clang++/clang}}
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DTALVEX_FUZZ=ON -DTALVEX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" "$target"

# Seeds: the shapes of each input and of its refusals, one file each.
corpus=$build/corpus-$target
mkdir -p "$corpus"
seed() { printf '%b' "$2" >"$corpus/$1"; }
case $target in
  cli_fuzz)
    # A command line, one word per line.
    seed root ''
    seed install 'soft\ninstall\nhtop\n-fnt\nrpm\n--src-path=/x\n-j0x10'
    seed render 'tmpl\nrender\nx\n--hostname\nh\n--port=017'
    seed shadow '-v\ninit\nconfig\n-fp/etc/x'
    seed help 'help\ntmpl\ndump\n--help'
    seed unknown 'sotf\n--config\nx'
    seed complete '__complete\nsoft\ninstall\n-t\nrpm\n--'
    seed completion 'completion\nbash'
    seed bad '---x\n-xyz\n--=1\n--jobs='
    ;;
  template_loader_fuzz | yaml_fuzz)
    # The built-in template and a few shapes of the format.
    cp "$root/tmpls/autofs.yaml" "$corpus/"
    seed small 'stages:\n  post:\n    - type: file\n      path: a\n      content: |\n        x\n'
    seed flow 'stages: {a: [{type: x, content: "y"}], b: ~}\n'
    seed alias 'a: &x [1, *x]\n'
    ;;
  text_fuzz)
    # The constructs of the language (printed as they stand: no escapes).
    seed() { printf '%s' "$2" >"$corpus/$1"; }
    seed plain 'host {{ .Node.Hostname }}.{{.Cluster.Domain}}'
    seed cond '{{ if .Node.OldHostname }}true{{ end }}'
    seed else '{{if .X.t}}a{{else if .X.n}}b{{else}}c{{end}}{{with .Node}}{{.IP}}{{else}}-{{end}}'
    seed range '{{range $i, $e := .X.list}}{{$i}}={{$e}}{{else}}none{{end}}{{range 3}}{{if eq . 1}}{{continue}}{{end}}{{.}}{{end}}'
    seed made '{{range $m := .X.made}}{{$m.Name}}{{break}}{{end}}{{$k := 0}}{{range $k = .X.made}}{{end}}{{$k.N}}{{len .X.made}}{{index .X.made 2}}{{range .X.made}}{{.N}}{{end}}'
    seed vars '{{$x := .Node.Hostname}}{{$x = printf "%s-%d" $x 7}}{{$x}}{{$.Cluster.Name}}'
    seed pipes '{{.Node.IP | printf "%q" | len}} {{(index .X.list 1)}} {{slice "abc" 1 2}}'
    seed define '{{define "t"}}[{{.}}]{{end}}{{template "t" .Node.Domain}}{{block "b" .}}{{.X.n}}{{end}}'
    seed funcs '{{and 1 0}}{{or 0 "x"}}{{not .X.t}}{{ne 1 2}}{{lt 1.5 2.5}}{{html "<a>"}}{{js "x'\''y"}}{{urlquery "a b"}}{{println 1 2}}'
    seed trim "a  {{- /* c */ -}}  b {{- 'x' -}} c {{\`raw\`}} {{0x1F}} {{1e3}} {{nil | print}}"
    seed printf '{{printf "%5.2f|%-4s|%x|%v|%+v|%T|%c|%U|%*d|%!" 3.14159 "ab" 255 .X .Node nil 65 66 3 4}}'
    ;;
  hostlist_fuzz)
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
    ;;
  *)
    echo "fuzz/run.sh: unknown target $target (cli_fuzz, yaml_fuzz, template_loader_fuzz, text_fuzz, hostlist_fuzz)" >&2
    exit 2
    ;;
esac

[ "$seconds" = 0 ] && exit 0
# Reports name functions (and the leak suppressions of util/sanitizer_hooks.cc
# match) only with a symbolizer, which the sanitizers do not find on PATH by
# themselves: clang's own beside it, else the one on PATH.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  symbolizer=$(dirname "$(readlink -f "$(command -v "$cxx")")")/llvm-symbolizer
  [ -x "$symbolizer" ] || symbolizer=$(command -v llvm-symbolizer || true)
  if [ -n "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; fi
fi
"$build/fuzz/$target" -artifact_prefix="$build/" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
