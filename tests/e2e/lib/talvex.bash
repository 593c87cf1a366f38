# Helpers for end-to-end cases: every run of the binary happens in a private
# mount namespace whose /etc is an overlay and whose /var/log, /var/lib, /opt
# and /srv are folders of the case, so the machine's own files are never read
# or changed. State persists across runs within one case.
#
#   load lib/talvex
#   setup() { tv_setup; }
#   teardown() { tv_teardown; }
#   tv_db_dir                       the database folder: a quiet start-up check
#   tv_run [options] -- ARGS...     sets $status, $output (stdout), $stderr
#     --user           run as nobody (uid 65534)
#     --stdin FILE     standard input (default /dev/null)
#     --env NAME=VAL   extra environment (repeatable)
#     --pty            run on a pseudo-terminal (stdout and stderr merged)
#     --cwd DIR        working directory inside (default $TV_CASE/work)
#     --pre 'CMD'      shell command run inside the namespace, as root, first
#     --post 'CMD'     shell command run inside the namespace after the binary,
#                      as root; its output goes to $TV_CASE/post.out
#   TV_ENV=(NAME=VAL ...)  extra environment for every run of a file (as --env)
#   TV_KEEP=(DIR ...)      folders of the machine that must stay visible inside
#                          although they lie under /tmp (a checkout's unpacked
#                          test programs), which the case's /tmp would hide
#
# Paths: $TV_CASE/etc (what the case wrote to /etc), $TV_CASE/varlog,
# $TV_CASE/varlib, $TV_CASE/opt, $TV_CASE/srv, $TV_CASE/home (HOME),
# $TV_CASE/work (working directory), $TV_CASE/tmp (/tmp), $TV_CASE/bin/talvex
# (the binary). Cases live under /var/tmp, which no mount covers.

bats_require_minimum_version 1.5.0

# The built-in templates as the source tree holds them, for comparing what
# the binary writes with the original.
TMPLS_DIR="$BATS_TEST_DIRNAME/../../tmpls"

tv_setup() {
  TV_CASE=$(mktemp -d "${TV_E2E_ROOT:-/var/tmp}/talvex-e2e.XXXXXX")
  chmod 755 "$TV_CASE"
  mkdir -p "$TV_CASE"/{etc,etc-work,varlog,varlib,opt,srv,home,work,bin,tmp}
  chmod 1777 "$TV_CASE/tmp"
  chmod 755 "$TV_CASE"/{varlog,varlib,opt,srv,home,work,bin}
  cp "$TALVEX_E2E_BIN" "$TV_CASE/bin/talvex"
  chmod 755 "$TV_CASE/bin/talvex"
  TV_BIN="$TV_CASE/bin/talvex"
  export TV_CASE TV_BIN
}

tv_teardown() {
  [ -n "${TV_CASE:-}" ] && rm -rf "$TV_CASE"
}

# Makes the database folder, which keeps the start-up check quiet, so that a
# case can compare the whole standard output.
tv_db_dir() {
  mkdir -p "$TV_CASE/varlib/talvex"
}

# Lets nobody write the log, for non-root cases meant to get past the logger.
tv_log_writable() {
  mkdir -p "$TV_CASE/varlog/talvex"
  chmod 777 "$TV_CASE/varlog/talvex"
  [ -e "$TV_CASE/varlog/talvex/talvex.log" ] && chmod 666 "$TV_CASE/varlog/talvex/talvex.log"
  return 0
}

# The mount lines that replace /tmp with the case's, keeping the TV_KEEP
# folders under /tmp where they were: each is bound aside first, then back
# onto the same path inside the case's /tmp.
tv_keep_lines() {
  local i=0 dir
  local -a aside=()
  for dir in "${TV_KEEP[@]}"; do
    dir=$(readlink -f "$dir" 2>/dev/null) || continue
    case $dir in /tmp/*) ;; *) continue ;; esac
    [ -d "$dir" ] || continue
    mkdir -p "$TV_CASE/keep/$i"
    echo "mount --bind $(printf '%q' "$dir") $TV_CASE/keep/$i"
    aside+=("$i:$dir")
    i=$((i + 1))
  done
  echo "mount --bind $TV_CASE/tmp /tmp"
  local pair
  for pair in "${aside[@]}"; do
    echo "mkdir -p $(printf '%q' "${pair#*:}") && mount --bind $TV_CASE/keep/${pair%%:*} $(printf '%q' "${pair#*:}")"
  done
}

tv_run() {
  local user=0 stdin=/dev/null pty=0 cwd="$TV_CASE/work" pre=":" post=":"
  local -a envs=("${TV_ENV[@]}")
  while [ $# -gt 0 ]; do
    case $1 in
      --user) user=1; shift ;;
      --stdin) stdin=$2; shift 2 ;;
      --env) envs+=("$2"); shift 2 ;;
      --pty) pty=1; shift ;;
      --cwd) cwd=$2; shift 2 ;;
      --pre) pre=$2; shift 2 ;;
      --post) post=$2; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  local inner
  inner=$(cat <<INNER
set -e
# The caller's folder may vanish under the mounts below (a checkout under
# /tmp); programs that look at their working folder must not trip on it.
cd /
mount -t overlay overlay -o lowerdir=/etc,upperdir=$TV_CASE/etc,workdir=$TV_CASE/etc-work /etc
mount --bind $TV_CASE/varlog /var/log
mount --bind $TV_CASE/varlib /var/lib
mount --bind $TV_CASE/opt /opt
mount --bind $TV_CASE/srv /srv
$(tv_keep_lines)
$pre
cd "$cwd"
set +e
INNER
)
  local -a cmd=("$TV_BIN" "$@")
  local -a priv=()
  [ "$user" = 1 ] && priv=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  local -a base_env=(env -i "PATH=${TV_PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}" "HOME=$TV_CASE/home" "TERM=xterm" "LANG=C.UTF-8")
  if [ "$pty" = 1 ]; then
    local quoted
    quoted=$(printf '%q ' "${priv[@]}" "${base_env[@]}" "${envs[@]}" "${cmd[@]}")
    run --separate-stderr unshare --mount --propagation private bash -c "$inner
script -qec $(printf '%q' "$quoted") /dev/null
st=\$?
( $post ) >$TV_CASE/post.out 2>&1 </dev/null
exit \$st" <"$stdin"
  else
    run --separate-stderr unshare --mount --propagation private bash -c "$inner
\"\$@\"
st=\$?
( $post ) >$TV_CASE/post.out 2>&1 </dev/null
exit \$st" bash "${priv[@]}" "${base_env[@]}" "${envs[@]}" "${cmd[@]}" <"$stdin"
  fi
}

# Strips the timestamps of console lines: "2024-05-06 07:08:09 [i] x" -> "[i] x".
tv_console() {
  printf '%s\n' "$1" | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //'
}

# The log file without timestamps: "[INFO] x".
tv_logfile() {
  sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //' "$TV_CASE/varlog/talvex/talvex.log"
}

# Fails the case with a readable diff when two texts differ.
tv_assert_eq() {
  if [ "$1" != "$2" ]; then
    diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$1") | sed 's/^/# /' >&3 || true
    echo "expected (+) and actual (-) differ" >&2
    return 1
  fi
}
