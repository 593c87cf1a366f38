/*
 * Supplies the manual page entries that several commands share, as plain values built afresh on
 * each call, and a helper to join lists of them.
 */
#include "cmd/man_sections.h"

namespace talvex::cmd {

// The order matters to callers too: NewConfigCmd takes the first two by index and replaces the
// third.
std::vector<cli::ManItem> ConfigSearchFiles() {
  return {
      {"./talvex.yaml", "The configuration file, read when it exists in the working directory (--config names another file to read instead)."},
      {"~/.talvex.yaml", "The configuration file in the home directory, read when there is none in the working directory."},
      {"/etc/talvex/talvex.yaml", "The system configuration file, read when neither of the above exists."},
  };
}

cli::ManItem LogFileEntry() {
  return {"/var/log/talvex/talvex.log",
          "The log file, appended to by every command that runs an action; the directory is created on first use."};
}

cli::ManItem DatabaseFileEntry() {
  return {"/var/lib/talvex/talvex.db",
          "The cluster database (SQLite), with its -wal and -shm side files; its folder and name are the db.path and db.name settings."};
}

// Takes items by value, so the caller's list is unchanged.
std::vector<cli::ManItem> Concat(std::vector<cli::ManItem> items, const std::vector<cli::ManItem>& more) {
  items.insert(items.end(), more.begin(), more.end());
  return items;
}

}  // namespace talvex::cmd
