// `talvex node import FILE|-`: what `node export` wrote (YAML or CSV), read
// in whole and added in one transaction, or nothing at all.
#pragma once

#include <unistd.h>

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct ImportOptions {
  std::string file;              // the FILE argument; "-": standard input
  bool update = false;           // --update: a node that exists is replaced whole
  int input_fd = STDIN_FILENO;   // what "-" reads
};

Error runImport(const ImportOptions& opts, Session& session);

}  // namespace talvex::cmd::node
