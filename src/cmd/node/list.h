// `talvex node list [RANGE]`: one line per node with its first interface,
// as a table for a terminal or a document for scripts.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct ListOptions {
  std::string range;               // the RANGE argument; empty: every node
  std::string format = "table";    // --format, -o
  std::FILE* out = stdout;
};

Error runList(const ListOptions& opts, Session& session);

}  // namespace talvex::cmd::node
