#include "cmd/root.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/demo_tree.h"

namespace talvex::cmd {
namespace {

// The text a flag of the command at `path` holds now.
std::string valueOf(cli::Command& root, const std::string& path, const std::string& flag) {
  cli::Command* cmd = path.empty() ? &root : cli::FindPath(root, path);
  if (cmd == nullptr) return "<no command " + path + ">";
  const cli::Flag* f = cmd->LookupFlag(flag);
  if (f == nullptr) return "<no flag " + flag + ">";
  if (f->string_var != nullptr) return *f->string_var;
  if (f->int_var != nullptr) return std::to_string(*f->int_var);
  if (f->bool_var != nullptr) return *f->bool_var ? "true" : "false";
  return "<unreadable>";
}

// Each tree keeps its flags in records of its own: making or parsing a
// second tree neither resets nor overwrites the first one's values. With
// --help the parser fills the flags and stops before any hook.
TEST(RootTest, TwoTreesShareNoFlags) {
  auto a = NewRootCmd();
  const cli::RunOutput ra = cli::RunCaptured(
      *a, {"--config", "/a.yaml", "-v", "tmpl", "render", "x", "--hostname", "a", "--domain", "a.example",
           "--help"});
  ASSERT_FALSE(ra.error) << ra.error.message();
  cli::RunCaptured(*a, {"soft", "install", "x", "-t", "rpm", "-j", "0x10", "-n", "--help"});

  auto b = NewRootCmd();
  struct Case {
    const char* path;
    const char* flag;
    const char* a_value;
    const char* b_value;  // the default: b was made after a was parsed
  };
  const Case fresh[] = {
      {"", "config", "/a.yaml", ""},
      {"", "verbose", "true", "false"},
      {"tmpl render", "hostname", "a", ""},
      {"tmpl render", "domain", "a.example", "cluster.local"},
      {"tmpl render", "output", "/", "/"},
      {"soft install", "type", "rpm", ""},
      {"soft install", "jobs", "16", "4"},
      {"soft install", "dry-run", "true", "false"},
  };
  for (const auto& c : fresh) {
    EXPECT_EQ(valueOf(*a, c.path, c.flag), c.a_value) << c.path << " --" << c.flag;
    EXPECT_EQ(valueOf(*b, c.path, c.flag), c.b_value) << c.path << " --" << c.flag;
  }

  ASSERT_FALSE(cli::RunCaptured(*b, {"--config", "/b.yaml", "tmpl", "render", "x", "--hostname", "b", "--help"}).error);
  EXPECT_EQ(valueOf(*a, "", "config"), "/a.yaml");
  EXPECT_EQ(valueOf(*a, "tmpl render", "hostname"), "a");
  EXPECT_EQ(valueOf(*b, "tmpl render", "hostname"), "b");
}

}  // namespace
}  // namespace talvex::cmd
