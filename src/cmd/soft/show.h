// `talvex soft show NAME`: the whole record of one install, where its
// modulefile and manifest are, and what the manifest holds.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "soft/install_record.h"
#include "util/error.h"

namespace talvex::cmd::soft {

struct ShowOptions {
  std::string name;                        // the software argument
  std::string format = "yaml";             // --format, -o: yaml or json
  std::FILE* out = stdout;                 // not a flag: where the document goes
  talvex::soft::RecordPaths record_paths;  // not a flag (tests move it)
};

Error runShow(const ShowOptions& opts, Session& session);

}  // namespace talvex::cmd::soft
