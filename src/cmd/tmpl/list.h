// `talvex tmpl list`: the templates that render and dump know by name, with
// their descriptions and where each comes from.
#pragma once

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::tmpl {

struct ListOptions {
  std::string format = "table";  // --format, -o: table or json
};

Error runList(const ListOptions& opts, Session& session);

}  // namespace talvex::cmd::tmpl
