#!/usr/bin/env bats
# Runs every example of the top-level README.md as written, so the
# documentation cannot drift from the program. The conventions, stated for
# authors at the top of README.md:
#   ```sh block        each line that is not blank or a "#" comment is one
#                      command, run by bash as root with talvex on PATH, in
#                      README order and in one case (later examples see what
#                      earlier ones made); each must exit 0
#   ```yaml block whose first line is "# file: /srv/PATH"
#                      written to that path when the README reaches it
#   a block that directly follows a ```sh block
#                      the exact standard output of that block's last
#                      command, the date and time of log lines aside
# apt-get, yum and dnf are fakes that record their arguments; the archives
# that the soft install examples name are built here. Lmod and Environment
# Modules, unpacked by scripts/setup, are laid over /usr for the module
# examples.

load lib/talvex

README="$BATS_TEST_DIRNAME/../../README.md"
DEBROOT=$(readlink -f "$BATS_TEST_DIRNAME/../../.cache/debroot")
# Laid over /usr inside the namespace, so it must stay visible there.
TV_KEEP=("$DEBROOT")

setup() {
  tv_setup
  FAKE="$TV_CASE/fake"
  mkdir -p "$FAKE" "$TV_CASE/items"
  chmod 755 "$FAKE"
  for tool in apt-get yum dnf; do
    cat >"$FAKE/$tool" <<EOF
#!/bin/sh
echo "\$(basename "\$0") \$*" >> "$TV_CASE/record"
EOF
    chmod 755 "$FAKE/$tool"
  done
  build_archives
}
teardown() { tv_teardown; }

# /srv/openmpi-4.1.6.tar.gz: a binary tree under one top folder.
# /srv/hello-2.12.tar.gz: a source tree with a configure script that writes
# the Makefile, as autoconf's would.
build_archives() {
  local pkg="$TV_CASE/pkg"
  mkdir -p "$pkg/openmpi-4.1.6/bin" "$pkg/openmpi-4.1.6/lib" "$pkg/hello-2.12"
  printf '#!/bin/sh\necho "mpirun (Open MPI) 4.1.6"\n' >"$pkg/openmpi-4.1.6/bin/mpirun"
  printf '#!/bin/sh\necho "mpicc (Open MPI) 4.1.6"\n' >"$pkg/openmpi-4.1.6/bin/mpicc"
  printf 'not really a library\n' >"$pkg/openmpi-4.1.6/lib/libmpi.so.40"
  chmod 755 "$pkg/openmpi-4.1.6/bin/mpirun" "$pkg/openmpi-4.1.6/bin/mpicc"
  tar -C "$pkg" -czf "$TV_CASE/srv/openmpi-4.1.6.tar.gz" openmpi-4.1.6

  cat >"$pkg/hello-2.12/configure" <<'EOF'
#!/bin/sh
prefix=/usr/local
for a in "$@"; do case $a in --prefix=*) prefix=${a#--prefix=} ;; esac; done
printf 'PREFIX = %s\n' "$prefix" > Makefile
cat Makefile.in >> Makefile
EOF
  chmod 755 "$pkg/hello-2.12/configure"
  printf 'hello:\n\tprintf "#!/bin/sh\\necho Hello, world!\\n" > hello\n\tchmod 755 hello\ninstall: hello\n\tmkdir -p $(PREFIX)/bin\n\tcp hello $(PREFIX)/bin/hello\n' \
    >"$pkg/hello-2.12/Makefile.in"
  tar -C "$pkg" -czf "$TV_CASE/srv/hello-2.12.tar.gz" hello-2.12

  mkdir -p "$pkg/julia-1.10.2/bin" "$pkg/julia-1.10.2/lib"
  printf '#!/bin/sh\necho "julia version 1.10.2"\n' >"$pkg/julia-1.10.2/bin/julia"
  chmod 755 "$pkg/julia-1.10.2/bin/julia"
  printf 'not really a library\n' >"$pkg/julia-1.10.2/lib/libjulia.so.1"
  tar -C "$pkg" -czf "$TV_CASE/srv/julia-1.10.2.tar.gz" julia-1.10.2
}

# Splits the README into items, one a line, tab-separated:
#   cmd  LINE  COMMAND
#   file LINE  PATH  BLOCKFILE
#   out  LINE  BLOCKFILE
readme_items() {
  awk -v dir="$TV_CASE/items" '
    function flush(   i, f) {
      if (info == "sh") {
        for (i = 1; i <= n; i++)
          if (body[i] !~ /^[ \t]*$/ && body[i] !~ /^[ \t]*#/) printf "cmd\t%d\t%s\n", at[i], body[i]
        after_sh = 1
        return
      }
      f = dir "/block-" start
      for (i = 1; i <= n; i++) print body[i] > f
      if (n == 0) printf "" > f
      close(f)
      if (info == "yaml" && body[1] ~ /^# file: /) {
        printf "file\t%d\t%s\t%s\n", start, substr(body[1], 9), f
      } else if (follows_sh) {
        printf "out\t%d\t%s\n", start, f
      }
      after_sh = 0
    }
    !fence && /^```/ {
      fence = 1; info = substr($0, 4); sub(/[ \t]+$/, "", info)
      start = NR; n = 0; follows_sh = after_sh
      next
    }
    fence && /^```[ \t]*$/ { fence = 0; flush(); next }
    fence { body[++n] = $0; at[n] = NR; next }
    !/^[ \t]*$/ { after_sh = 0 }
  ' "$README"
}

# The log lines without their date and time.
untimed() {
  sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //'
}

# Runs one README line as an administrator would type it.
run_example() {
  TV_BIN=/bin/bash TV_PATH="$FAKE:$TV_CASE/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    tv_run --pre "mount -t overlay overlay -o lowerdir=$DEBROOT/usr:/usr /usr" -- -c "$1"
}

@test "every example in the README runs as written and prints what it shows" {
  [ -f "$DEBROOT/.packages" ] || skip "$DEBROOT is missing: scripts/setup unpacks lmod and environment-modules there"
  readme_items >"$TV_CASE/items.tsv"
  local failed=0 ran=0 compared=0 kind line a b last_cmd="" last_out=""
  while IFS=$'\t' read -r kind line a b; do
    case $kind in
      file)
        if [[ "$a" != /srv/* || "$a" == *..* ]]; then
          echo "README.md:$line: an example file must lie under /srv: $a" >&2
          failed=$((failed + 1))
          continue
        fi
        mkdir -p "$(dirname "$TV_CASE$a")"
        cp "$b" "$TV_CASE$a"
        ;;
      cmd)
        run_example "$a"
        ran=$((ran + 1))
        last_cmd=$a
        last_out=$output
        if [ "$status" -ne 0 ]; then
          {
            echo "README.md:$line: exit status $status: $a"
            echo "--- standard output"; printf '%s\n' "$output"
            echo "--- standard error"; printf '%s\n' "$stderr"
          } >&2
          failed=$((failed + 1))
        fi
        ;;
      out)
        compared=$((compared + 1))
        local want got
        want=$(untimed <"$a")
        got=$(printf '%s\n' "$last_out" | untimed)
        if [ "$want" != "$got" ]; then
          {
            echo "README.md:$line: the output shown differs from that of: $last_cmd"
            diff -u <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/  /'
          } >&2
          failed=$((failed + 1))
        fi
        ;;
    esac
  done <"$TV_CASE/items.tsv"
  echo "ran $ran example commands, compared $compared outputs" >&3
  [ "$ran" -gt 0 ]
  [ "$failed" -eq 0 ]

  # What the examples claim to have done.
  grep -qx 'apt-get install -y htop' "$TV_CASE/record"
  grep -qx 'yum install -y htop' "$TV_CASE/record"
  if grep -q nginx "$TV_CASE/record"; then echo "the dry run ran a package manager" >&2; false; fi
  [ -x "$TV_CASE/opt/openmpi/bin/mpirun" ]
  [ -f "$TV_CASE/opt/openmpi/lib/libmpi.so.40" ]
  [ -x "$TV_CASE/opt/hello/bin/hello" ]
  [ ! -e "$TV_CASE/opt/talvex/software/julia" ]
  [ -z "$(ls -A "$TV_CASE/tmp" | grep talvex-build || true)" ]
  [ -s "$TV_CASE/varlib/talvex/talvex.db" ]
  [ "$(stat -c %a "$TV_CASE/etc/talvex/talvex.yaml")" = 600 ]
  grep -q 'complete' "$TV_CASE/etc/bash_completion.d/talvex"
  grep -q '初始化数据库' "$TV_CASE/varlog/talvex/talvex.log"
}

@test "the README has an example of every command and install method" {
  readme_items >"$TV_CASE/items.tsv"
  local cmds
  cmds=$(awk -F'\t' '$1 == "cmd" {print $3}' "$TV_CASE/items.tsv")
  local missing=0 want
  for want in 'talvex init config' 'talvex init database' 'talvex init database --force' \
              'talvex tmpl render autofs --hostname' '--old-hostname' 'talvex tmpl dump' \
              'talvex tmpl render autofs -f ' '--output /srv/' \
              '--type deb' '--type rpm' '--type binary' '--type source' '--dry-run' \
              'talvex soft list' 'talvex soft verify' 'talvex soft remove' 'module load' \
              '--config ' 'TALVEX_DB_' 'TALVEX_CLUSTER_' 'talvex completion bash' 'talvex --help'; do
    if ! grep -qF -- "$want" <<<"$cmds"; then
      echo "no example line has: $want" >&2
      missing=$((missing + 1))
    fi
  done
  [ "$missing" -eq 0 ]
}

@test "the README names every configuration key and its variable" {
  local section="" key missing=0
  while IFS= read -r line; do
    if [[ "$line" =~ ^([a-z_]+):$ ]]; then
      section=${BASH_REMATCH[1]}
    elif [[ "$line" =~ ^\ +([a-z_]+): ]]; then
      key=$section.${BASH_REMATCH[1]}
      local var="TALVEX_${key^^}"
      var=${var//./_}
      if ! grep -qF "| \`$key\` | \`$var\` |" "$README"; then
        echo "README.md has no table row for $key ($var)" >&2
        missing=$((missing + 1))
      fi
    fi
  done <"$BATS_TEST_DIRNAME/fixtures/default-config.yaml"
  [ -n "$section" ]
  [ "$missing" -eq 0 ]
}
