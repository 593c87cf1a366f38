// What the soft commands on recorded installs share: the cluster database
// opened for them, and their writes to standard output.
#pragma once

#include <cstdio>
#include <string_view>

#include "cmd/session.h"
#include "db/connection.h"
#include "util/error.h"

namespace talvex::cmd::soft {

// The run's database, which must exist already (`talvex init database`
// makes it): an install is only as good as its record, so none is made
// without one. With SQLite, the write-ahead log and its index stay beside
// the file when the connection closes, so users other than root, who cannot create them
// in the database folder, can still read the records.
Result<db::Connection*> OpenRecords(Session& session);

// `text` on `out`, flushed; a failed write is an error.
Error WriteOut(std::FILE* out, std::string_view text);

}  // namespace talvex::cmd::soft
