/*
 * Puts the command groups under a bare root that share one slot, so that a test can run whole
 * command lines against a session it supplies.
 */
#include "cmd/test_tree.h"

#include <gtest/gtest.h>

#include <optional>

#include "cmd/init/init.h"
#include "cmd/node/node.h"
#include "cmd/soft/soft.h"
#include "cmd/subnet/subnet.h"
#include "cmd/tmpl/tmpl.h"
#include "config/config.h"

namespace talvex::test {

TestTree::TestTree(std::unique_ptr<cmd::Session> session)
    : root(std::make_unique<cli::Command>("talvex", "")) {
  // The slot is filled before the groups are built on it; a null session leaves it as constructed.
  if (session) slot->Open(std::move(session));
  root->AddCommand(cmd::init::NewInitCmd(slot));
  root->AddCommand(cmd::soft::NewSoftCmd(slot));
  root->AddCommand(cmd::tmpl::NewTmplCmd(slot));
  root->AddCommand(cmd::node::NewNodeCmd(slot));
  root->AddCommand(cmd::subnet::NewSubnetCmd(slot));
}

cli::RunOutput TestTree::Run(const cli::Args& args) { return cli::RunCaptured(*root, args); }

std::unique_ptr<cmd::Session> SessionFor(const std::string& config_file) {
  Result<config::Config> cfg = config::LoadConfig(config_file);
  EXPECT_TRUE(cfg.ok()) << cfg.error().message();
  std::optional<config::Config> loaded;
  // A failed load marks the test as failed but does not stop it: the session is then made without
  // a configuration.
  if (cfg) loaded = std::move(*cfg);
  return std::make_unique<cmd::Session>(config_file, std::move(loaded));
}

}  // namespace talvex::test
