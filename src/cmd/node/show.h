// `talvex node show NAME`: the whole record of one node.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct ShowOptions {
  std::string name;             // the NAME argument
  std::string format = "yaml";  // --format, -o: yaml or json
  std::FILE* out = stdout;
};

Error runShow(const ShowOptions& opts, Session& session);

}  // namespace talvex::cmd::node
