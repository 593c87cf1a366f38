// `talvex tmpl dump`: copies a built-in template out for editing.
#pragma once

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::tmpl {

struct DumpOptions {
  std::string name;    // the template-name argument
  std::string output;  // --output, -o; empty: NAME.yaml in the working folder
};

Error runDump(const DumpOptions& opts, Session& session);

}  // namespace talvex::cmd::tmpl
