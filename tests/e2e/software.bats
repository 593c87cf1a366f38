#!/usr/bin/env bats
# Recorded installs end to end: a real source build and a binary archive
# that the cases make themselves, their records (soft list, show), the check
# of their trees (soft verify), their removal (soft remove), and their
# modulefiles loaded by the real Lmod and Environment Modules. The cases are
# shared with the MariaDB run (software_mariadb.bats): lib/software_cases.bash.

load lib/talvex
load lib/software_cases

setup() {
  tv_setup
  soft_setup
}
teardown() { tv_teardown; }

@test "a source build is recorded with its arguments, and its modulefile loads in Lmod and Environment Modules" { soft_source_build; }
@test "list, show and verify of a binary install; verify names every change; remove leaves nothing" { soft_binary_lifecycle; }
@test "a source install into a shared prefix records and removes only what make install added" { soft_shared_prefix; }
@test "a checksum that does not match, and bad input, leave nothing behind" { soft_refused; }
@test "anyone who can read the database lists, shows and verifies; only root installs and removes" { soft_other_user; }
@test "a dry run shows the resolved prefix; the soft group lists its commands" { soft_dry_run; }
