// The help text of every talvex command, written at build time from the
// command tree (talvex-helpgen) and linked into the program only: main
// answers a plain help request from it without building the tree.
#pragma once

#include <span>

#include "cli/static_help.h"

namespace talvex::cmd {

extern const std::span<const cli::StaticHelp> kHelpTexts;

}  // namespace talvex::cmd
