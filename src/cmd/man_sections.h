// The FILES entries that several commands' manual pages share: where the
// configuration is looked for, the log file and the database file. Each
// command lists its own entries in its constructor (cli::Command's
// man_files and man_environment), built from these where they are the same.
#pragma once

#include <vector>

#include "cli/command.h"

namespace talvex::cmd {

// ./talvex.yaml, ~/.talvex.yaml and /etc/talvex/talvex.yaml, read in that
// order of preference.
std::vector<cli::ManItem> ConfigSearchFiles();

// /var/log/talvex/talvex.log.
cli::ManItem LogFileEntry();

// /var/lib/talvex/talvex.db as every command that opens it uses it.
cli::ManItem DatabaseFileEntry();

// `items` followed by `more`.
std::vector<cli::ManItem> Concat(std::vector<cli::ManItem> items, const std::vector<cli::ManItem>& more);

}  // namespace talvex::cmd
