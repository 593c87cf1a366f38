// The talvex command tree and the process's entry.
#pragma once

#include <memory>

#include "cli/command.h"
#include "util/error.h"

namespace talvex::cmd {

// The complete tree: global flags, hooks and the init, soft and tmpl groups.
std::unique_ptr<cli::Command> NewRootCmd();

// Runs the root command with the given arguments (without the program name).
Error Execute(int argc, char** argv);

// The process's entry: status 0 on success, 1 when Execute reports an error.
int Main(int argc, char** argv);

}  // namespace talvex::cmd
