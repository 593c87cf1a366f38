// Moving a database file that SQLite cannot read out of the way, together
// with its side files, so that a fresh one can take its place while the old
// bytes stay at hand for whoever wants to look at them.
#pragma once

#include <ctime>
#include <string>

#include "util/error.h"

namespace talvex::db {

// The side files SQLite keeps beside a database file, by their suffixes.
inline constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// Whether a SQLite result code (primary or extended) says the file is not a
// database or is damaged.
bool IsDamagedCode(int rc);

// The local time in a form that sorts by time: 20261220-153000.
std::string DamagedStamp(std::time_t when);

// Renames `path` to `path.damaged-<stamp>` and each side file that exists to
// the same name with its suffix after it. No existing file is ever replaced:
// when a name is taken, "-2", "-3", ... follow the stamp. The main file goes
// first, so that a fresh file can never meet a stale side file; a failure
// after it leaves the side files that were not moved where they were.
// Returns the new name of the main file.
Result<std::string> MoveDamagedAside(const std::string& path, const std::string& stamp);

}  // namespace talvex::db
