// The talvex command groups under a root without hooks, for unit tests: the
// start-up hook would open /var/log, so the test hands the session in
// itself and runs command lines through the parser to the actions.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/demo_tree.h"
#include "cmd/session.h"

namespace talvex::test {

struct TestTree {
  // `session` stands for the one the start-up hook makes; null: an empty
  // session (no --config, nothing loaded).
  explicit TestTree(std::unique_ptr<cmd::Session> session = nullptr);

  // One command line (without the program's name), outputs captured.
  cli::RunOutput Run(const cli::Args& args);

  std::shared_ptr<cmd::SessionSlot> slot = std::make_shared<cmd::SessionSlot>();
  std::unique_ptr<cli::Command> root;
};

// A session whose --config names `config_file` and that holds the record
// loaded from it, as the start-up check leaves it.
std::unique_ptr<cmd::Session> SessionFor(const std::string& config_file);

}  // namespace talvex::test
