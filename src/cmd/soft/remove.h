// `talvex soft remove NAME`: after a y/n question, removes exactly what the
// install's manifest lists, then its modulefile, then its record.
#pragma once

#include <unistd.h>

#include <string>

#include "cmd/session.h"
#include "soft/install_record.h"
#include "util/error.h"

namespace talvex::cmd::soft {

struct RemoveOptions {
  std::string name;                        // the software argument
  bool yes = false;                        // --yes, -y: no question
  int confirm_fd = STDIN_FILENO;           // not a flag: where the answer is read
  talvex::soft::RecordPaths record_paths;  // not a flag (tests move it)
};

Error runRemove(const RemoveOptions& opts, Session& session);

}  // namespace talvex::cmd::soft
