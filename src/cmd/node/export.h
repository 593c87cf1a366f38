// `talvex node export [RANGE]`: whole records as one YAML file that
// `node import` reads back, or the flat fields as CSV.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct ExportOptions {
  std::string range;            // the RANGE argument; empty: every node
  std::string format = "yaml";  // --format, -o: yaml or csv
  std::string output;           // --output FILE; empty: standard output
  std::FILE* out = stdout;
};

Error runExport(const ExportOptions& opts, Session& session);

}  // namespace talvex::cmd::node
