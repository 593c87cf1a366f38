// The talvex command tree and the process's entry.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "util/error.h"

namespace talvex::cmd {

// The global flags, one record per tree, filled by the parser and read by
// the start-up hook.
struct RootOptions {
  std::string config_file;  // --config
  bool verbose = false;     // --verbose, -v
  bool no_color = false;    // --no-color
};

// The complete tree: global flags, hooks and the init, soft, tmpl, node and
// subnet groups.
// Every call makes a tree with options and a session of its own.
std::unique_ptr<cli::Command> NewRootCmd();

// Runs a new tree with the given arguments (without the program name). The
// error that ended the run, or a silent exit (Error::SilentExit) whose
// reasons are already on the console.
Error Execute(int argc, char** argv);

// The process's entry: status 0 on success, a silent exit's own status, 1
// for any other error.
int Main(int argc, char** argv);

}  // namespace talvex::cmd
