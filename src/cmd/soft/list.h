// `talvex soft list`: every recorded binary and source install, in the
// output formats of the list commands.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::soft {

struct ListOptions {
  std::string format = "table";  // --format, -o: table, json, yaml or csv
  std::FILE* out = stdout;       // not a flag: where the listing goes
};

Error runList(const ListOptions& opts, Session& session);

}  // namespace talvex::cmd::soft
