#!/usr/bin/env bats
# The recorded-install cases of software.bats (lib/software_cases.bash)
# with their records on a real MariaDB server (lib/mariadb.bash), one server
# for the file and the database talvex on it made afresh for each case.
# requires: ../mariadb/fetch.sh

load lib/talvex
load lib/mariadb
load lib/software_cases

setup_file() { mdb_file_setup; }
teardown_file() { mdb_file_teardown; }
setup() {
  tv_setup
  mdb_case_setup
  soft_setup
}
teardown() { tv_teardown; }

@test "a source build is recorded with its arguments, and its modulefile loads in Lmod and Environment Modules" { soft_source_build; }
@test "list, show and verify of a binary install; verify names every change; remove leaves nothing" { soft_binary_lifecycle; }
@test "a source install into a shared prefix records and removes only what make install added" { soft_shared_prefix; }
@test "a checksum that does not match, and bad input, leave nothing behind" { soft_refused; }
@test "anyone who can read the database lists, shows and verifies; only root installs and removes" { soft_other_user; }
@test "a dry run shows the resolved prefix; the soft group lists its commands" { soft_dry_run; }
