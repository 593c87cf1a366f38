// What the inventory commands (node, subnet) share: the cluster database
// opened for them, host ranges read from the command line, key=value
// attributes, and writing a document to standard output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/session.h"
#include "db/connection.h"
#include "util/error.h"

namespace talvex::cmd::inventory_cmd {

// The session's database, opened without creating it: a missing file is
// refused with the advice to initialise it first. The write-ahead log and
// its index stay beside the file when this run ends, so that a user who
// may read the file but not write its folder can still read it.
Result<db::Connection*> OpenInventory(Session& session);

// Folds the write-ahead log back after a command that wrote; its failure
// loses nothing committed.
void CloseInventory(Session& session);

// The names of a host range, in the order it writes them; the range
// library's own message when it does not parse.
Result<std::vector<std::string>> ExpandRange(std::string_view range);
// The same for an optional range flag: no names when it is empty.
Result<std::vector<std::string>> ExpandOptionalRange(std::string_view range);

// "gpu=a100" is {"gpu", "a100"}; "gpu=" an empty value. Refused: no "=", an
// empty key.
Result<std::pair<std::string, std::string>> ParseAttribute(std::string_view text);
// Every --attr of a command, in order; the first refusal.
Result<std::vector<std::pair<std::string, std::string>>> ParseAttributes(const std::vector<std::string>& texts);

// Writes all of `text` to `out` and flushes it.
Error WriteOut(std::FILE* out, std::string_view text);

}  // namespace talvex::cmd::inventory_cmd
