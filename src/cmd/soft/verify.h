// `talvex soft verify [NAME]`: compares installed trees with their
// manifests, as `rpm -V` does: one line per missing, changed or unexpected
// file, exit status 1 when anything differs.
#pragma once

#include <cstdio>
#include <string>

#include "cmd/session.h"
#include "soft/install_record.h"
#include "util/error.h"

namespace talvex::cmd::soft {

struct VerifyOptions {
  std::string name;                        // the software argument; empty: every install
  std::FILE* out = stdout;                 // not a flag: where the differences go
  talvex::soft::RecordPaths record_paths;  // not a flag (tests move it)
};

// Differences are the output and the status says the rest: a tree that
// differs ends in a silent exit with status 1.
Error runVerify(const VerifyOptions& opts, Session& session);

}  // namespace talvex::cmd::soft
