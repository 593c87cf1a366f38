// `talvex node delete RANGE`: removes nodes with every row that belongs to
// them, after the operator confirms.
#pragma once

#include <unistd.h>

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct DeleteOptions {
  std::string range;              // the RANGE argument
  bool yes = false;               // --yes, -y: no question
  int confirm_fd = STDIN_FILENO;  // where the answer is read from
};

Error runDelete(const DeleteOptions& opts, Session& session);

}  // namespace talvex::cmd::node
