// A command tree shaped like a real operations tool (global flags, groups,
// leaves with required flags and flag groups, a local flag that shadows a
// global one), with hooks and actions that record what ran. Tests, the
// clidemo program and the fuzz target share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace talvex::cli {

struct DemoTree {
  std::unique_ptr<Command> root;

  // Global flags.
  std::string config;
  bool verbose = false;
  bool no_color = false;
  // init config: a local --verbose/-v shadows the global one.
  bool config_verbose = false;
  bool config_force = false;
  std::string config_path;
  // init database
  bool db_force = false;
  // soft install
  std::string type, src_path, bin_path, prefix, version;
  bool force = false, dry_run = false, keep_source = false, offline = false;
  int64_t jobs = 0;
  // tmpl render / dump
  std::string hostname, output;
  int64_t port = 0;

  // "pre:<name>", "run:<name> <args...>", "post:<name>" in the order they happened.
  std::vector<std::string> events;
  // When set, every action returns it.
  Error action_error;
  // The action's positional arguments of the last run.
  Args last_args;
};

// `name` is the root's name (the program's name for completion scripts).
std::unique_ptr<DemoTree> NewDemoTree(const std::string& name = "clidemo");

// Runs `root` with its outputs captured.
struct RunOutput {
  Error error;
  std::string out;
  std::string err;
};
RunOutput RunCaptured(Command& root, const Args& args);

// The command at a path of names below the root ("soft install"), or null.
Command* FindPath(Command& root, const std::string& path);

}  // namespace talvex::cli
