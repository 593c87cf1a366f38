// The default configuration: the record and the file that `init config`
// writes for the administrator to edit.
#pragma once

#include <string>

#include "config/config.h"
#include "util/error.h"

namespace talvex::config {

Config DefaultConfig();

// The YAML text of a record: sections in record order, four-blank indents,
// empty texts as "".
std::string EncodeConfig(const Config& cfg);

// Creates the parent directories and replaces the file at `path` with the
// default text. The file is replaced whole (never left half-written) and a
// new one is readable by its owner only, since it holds the database
// password; an existing file keeps its mode.
Error WriteDefaultConfig(const std::string& path);

}  // namespace talvex::config
