// The order of hooks, checks and actions around one run.
#include <gtest/gtest.h>

#include "cli/defaults.h"
#include "cli/demo_tree.h"

namespace talvex::cli {
namespace {

TEST(ExecutorTest, HookOrder) {
  const struct {
    Args args;
    bool action_fails;
    std::vector<std::string> events;
  } cases[] = {
      // The pre-run hook sees the selected command and runs before the
      // required-flag check, which then refuses.
      {{"tmpl", "render", "x", "--port", "1"}, false, {"pre:render"}},
      {{"tmpl", "render", "x", "--port", "1", "--hostname", "h"}, false,
       {"pre:render", "run:render x", "post:render"}},
      // No post-run hook after a failing action.
      {{"tmpl", "dump", "x"}, true, {"pre:dump", "run:dump x"}},
      // Nothing runs for help, groups and refusals before the hook.
      {{"tmpl", "dump", "--help"}, false, {}},
      {{"tmpl"}, false, {}},
      {{"tmpl", "dump"}, false, {}},
      // Framework commands that must keep standard output clean.
      {{"completion", "bash"}, false, {}},
      {{"completion"}, false, {}},
      {{"__complete", "tm"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto tree = NewDemoTree();
    if (c.action_fails) tree->action_error = Errorf("磁盘已满: {}", "/x");
    const RunOutput r = RunCaptured(*tree->root, c.args);
    EXPECT_EQ(tree->events, c.events);
    if (c.action_fails) {
      EXPECT_EQ(r.error.message(), "磁盘已满: /x");
      EXPECT_EQ(r.err, "Error: 磁盘已满: /x\n" + FindPath(*tree->root, "tmpl dump")->UsageText() + "\n");
    }
  }
}

TEST(ExecutorTest, HooksReceiveSelectedCommandAndArgs) {
  auto tree = NewDemoTree();
  std::string seen;
  tree->root->persistent_pre_run = [&seen](Command& cmd, const Args& args) {
    seen = cmd.CommandPath() + ":" + testing::PrintToString(args) + ":" + cmd.annotations["require-root"];
  };
  EXPECT_FALSE(RunCaptured(*tree->root, {"init", "-v", "config", "a", "b"}).error);
  EXPECT_EQ(seen, R"(clidemo init config:{ "a", "b" }:true)");
}

TEST(ExecutorTest, CompletionOutputIsOnlyTheScript) {
  auto tree = NewDemoTree();
  tree->root->persistent_pre_run = [](Command& cmd, const Args&) { std::fputs("WARN\n", cmd.Out()); };
  const RunOutput r = RunCaptured(*tree->root, {"completion", "bash"});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.out.rfind("# bash completion for clidemo", 0), 0u) << r.out.substr(0, 80);
  EXPECT_EQ(r.err, "");
  // The help command is an ordinary command: the hook runs before it.
  EXPECT_EQ(RunCaptured(*tree->root, {"help", "tmpl"}).out,
            "WARN\n" + FindPath(*tree->root, "tmpl")->HelpText());
  // A stray word after a shell name is refused by the argument rule.
  EXPECT_EQ(RunCaptured(*tree->root, {"completion", "bash", "x"}).error.message(),
            "accepts 0 arg(s), received 1");
}

// --version belongs to the root alone, ends the run before any hook, loses
// to --help and leaves the help text as the program wrote it.
TEST(ExecutorTest, VersionFlag) {
  auto plain = NewDemoTree();
  const std::string help = plain->root->HelpText();
  EXPECT_EQ(RunCaptured(*plain->root, {"--version"}).error.message(), "unknown flag: --version");

  struct Case {
    Args args;
    std::string out;    // "HELP": the root's help text
    std::string error;  // empty: none
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{"--version"}, "clidemo version 1.2.3\n", "", {}},
      {{"--version=true", "--no-color"}, "clidemo version 1.2.3\n", "", {}},
      {{"--version", "--help"}, "HELP", "", {}},
      {{"--version=false"}, "HELP", "", {"pre:clidemo", "run:clidemo", "post:clidemo"}},
      {{"-v"}, "HELP", "", {"pre:clidemo", "run:clidemo", "post:clidemo"}},
      {{"tmpl", "dump", "x", "--version"}, "", "unknown flag: --version", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto tree = NewDemoTree();
    tree->root->version = "1.2.3";
    const RunOutput r = RunCaptured(*tree->root, c.args);
    EXPECT_EQ(r.error.message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.out, c.out == "HELP" ? help : c.out);
    }
    EXPECT_EQ(tree->events, c.events);
    EXPECT_EQ(tree->root->HelpText(), help);
  }

  auto tree = NewDemoTree();
  tree->root->version = "1.2.3";
  const Completions offered = Complete(*tree->root, {"--ver"});
  ASSERT_EQ(offered.items.size(), 2u);
  EXPECT_EQ(offered.items[0].first, "--verbose");
  EXPECT_EQ(offered.items[1].first, "--version");
}

TEST(ExecutorTest, ExecuteOnChildRunsRoot) {
  auto tree = NewDemoTree();
  Command* soft = FindPath(*tree->root, "soft");
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  tree->root->SetOutput(out, out);
  EXPECT_FALSE(soft->Execute({"tmpl", "dump", "x"}));
  std::fclose(out);
  std::free(buf);
  EXPECT_EQ(tree->events, (std::vector<std::string>{"pre:dump", "run:dump x", "post:dump"}));
}

}  // namespace
}  // namespace talvex::cli
