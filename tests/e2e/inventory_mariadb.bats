#!/usr/bin/env bats
# The inventory cases of inventory.bats (lib/inventory_cases.bash) against a
# real MariaDB server, and one transcript of the commands compared byte for
# byte with the same run on SQLite. One server serves the whole file
# (lib/mariadb.bash); each case gets the database talvex on it afresh.
# What SQLite alone has (the mode of a file, its side files) is not repeated
# here; the locked and the read-only database have their server analogues.
# requires: ../mariadb/fetch.sh

load lib/talvex
load lib/mariadb
INV_ENGINE=mariadb
load lib/inventory_cases

setup_file() { mdb_file_setup; }
teardown_file() { mdb_file_teardown; }
setup() {
  tv_setup
  mdb_case_setup
}
teardown() { tv_teardown; }

@test "an administrator adds, lists, shows, changes and removes nodes" { inv_lifecycle; }
@test "another user may list and show but not write" { inv_other_user; }
@test "refused input says why in Chinese and writes nothing" { inv_refused; }
@test "without a database the commands say to initialise it" { inv_no_database; }
@test "a transaction holding the name or a user who may only read is named as such" { inv_locked_mariadb; }
@test "two node add at once: both whole or one refused, never half a range" { inv_two_writers; }
@test "export, re-initialise, import and export again gives the same file" { inv_round_trip; }
@test "a bad import names its file, line and field and writes nothing" { inv_bad_import; }
@test "a document on standard output stands alone" { inv_documents; }

# transcript: every command of an administrator's session, its status and
# what it wrote, to $TV_CASE/srv/transcript.
transcript() {
  local out=$TV_CASE/srv/transcript args
  : >"$out"
  tv_run -- init database
  [ "$status" -eq 0 ]
  while IFS= read -r args; do
    [ -n "$args" ] || continue
    eval "tv_run -- $args"
    printf '$ %s\n[%s]\n%s\n%s\n' "$args" "$status" "$(tv_console "$output")" "$stderr" >>"$out"
  done <<'RUN'
subnet add cluster --network 10.1.0.0/16
subnet add ib --network 10.2.0.0/16 --mtu 65520 --dns-zone ib.cluster.local --serve-dns
node add 'cn[01-04]' --cpus 64 --rack 1 --arch x86_64 --subnet cluster --ip 10.1.0.11 --mac 52:54:00:AA:00:11 --alias '%s-ib' --attr gpu=a100
node add gpu10 --cpus 8 --os rocky9 --attr 'motd=机房 "A", 第二行: 值'
node add gpu2 --mac 52:54:00:bb:00:01 --device ib0 --subnet ib --ip 10.2.0.2
node add CN01 --boot-action local --kernel vmlinuz --cmdline 'console=ttyS0,115200 quiet'
node add cn1
node add 'cn01 '
node add cn01
node add x1 --subnet cluster --ip 10.1.0.12
node add x1 --mac 52:54:00:aa:00:13
node set 'cn[01-02]' --cpus 128 --os rocky9 --attr gpu=h100 --dry-run
node set 'cn[01-02]' --rack 7 --add-alias 'bmc-%s'
node set cn99 --cpus 1
node list
node list 'cn[02-03]' -o csv
node list -o json
node list -o yaml
node show cn01
node show gpu10 -o json
node show CN01
node export
node export -o csv
subnet list
subnet list -o json
subnet add cluster --network 10.3.0.0/16
subnet delete cluster
node delete 'cn[03-04]' --yes
node export --output /srv/all.yaml
node import /srv/all.yaml
node set cn01 --cpus 1
node import --update /srv/all.yaml
node list
RUN
}

@test "the same commands give the same output, byte for byte, on SQLite and on MariaDB" {
  transcript
  mv "$TV_CASE/srv/transcript" "$TV_CASE/srv/mariadb"
  printf 'db:\n  type: sqlite\n' >"$TV_CASE/etc/talvex/talvex.yaml"
  tv_db_dir
  transcript
  # Neither side merely failed throughout.
  grep -q '^\$ node list -o json$' "$TV_CASE/srv/transcript"
  [ "$(grep -c '^\[0\]$' "$TV_CASE/srv/transcript")" -ge 20 ]
  diff -u "$TV_CASE/srv/transcript" "$TV_CASE/srv/mariadb"
}
