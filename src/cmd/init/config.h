// `talvex init config`: writes the default configuration file.
#pragma once

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::init {

struct ConfigOptions {
  bool force = false;  // --force, -f: replace an existing file
  std::string path;    // --path, -p; empty: /etc/talvex/talvex.yaml
};

// The action: the superuser check, then the file.
Error runConfig(const ConfigOptions& opts, Session& session);

}  // namespace talvex::cmd::init
