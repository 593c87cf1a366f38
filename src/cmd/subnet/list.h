// `talvex subnet list`: every subnet, as a table or a document.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::subnet {

struct ListOptions {
  std::string format = "table";  // --format, -o
  std::FILE* out = stdout;
};

Error runList(const ListOptions& opts, Session& session);

}  // namespace talvex::cmd::subnet
