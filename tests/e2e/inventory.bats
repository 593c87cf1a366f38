#!/usr/bin/env bats
# The inventory commands as an administrator uses them: subnets and nodes
# added, listed, shown, changed, removed, exported and imported; writes
# refused to other users while reading is not; refusals that leave the
# database as it was; two writers at once; documents on standard output
# with nothing else there. The cases are shared with the MariaDB run
# (inventory_mariadb.bats): lib/inventory_cases.bash.

load lib/talvex
load lib/inventory_cases
setup() { tv_setup; }
teardown() { tv_teardown; }

@test "an administrator adds, lists, shows, changes and removes nodes" { inv_lifecycle; }
@test "another user may list and show but not write" { inv_other_user; }
@test "refused input says why in Chinese and writes nothing" { inv_refused; }
@test "without a database the commands say to initialise it" { inv_no_database; }
@test "a database locked past the busy timeout or read-only is named as such" { inv_locked_sqlite; }
@test "two node add at once: both whole or one refused, never half a range" { inv_two_writers; }
@test "export, re-initialise, import and export again gives the same file" { inv_round_trip; }
@test "a bad import names its file, line and field and writes nothing" { inv_bad_import; }
@test "a document on standard output stands alone" { inv_documents; }
