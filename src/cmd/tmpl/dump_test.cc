/*
 * Tests the dump twice: runDump called directly over a table of names and outputs, and the whole
 * command line through the parser. The table checks the error text and what is left in a scratch
 * folder.
 */
#include "cmd/tmpl/dump.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/test_tree.h"
#include "testing/read_all.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd::tmpl {
namespace {

namespace stdfs = std::filesystem;

TEST(TmplDumpTest, NameAndOutput) {
  talvex::test::ScratchDir dir;
  // Relative outputs land in the scratch folder, where the checks look for them.
  talvex::test::ScopedCwd cwd(dir.path());
  struct Case {
    const char* name;
    const char* output;
    const char* written;  // relative to the scratch folder; null: nothing
    const char* err;
  };
  // No case makes the folder `mine`, so writing below it fails; its expected text stops where the
  // system's reason begins.
  const Case cases[] = {
      {"autofs", "", "autofs.yaml", ""},
      {"autofs", "mine/x.yaml", nullptr, "open mine/x.yaml: "},
      {"autofs", "x.yaml", "x.yaml", ""},
      {"nosuch", "", nullptr, "内置模板 'nosuch' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]"},
      {"autofs.yaml", "", nullptr, "内置模板 'autofs.yaml' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]"},
      {"AUTOFS", "", nullptr, "内置模板 'AUTOFS' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -o " + c.output);
    // Without this, autofs.yaml from the first case would break the empty-folder check of the
    // second.
    for (const auto& e : stdfs::directory_iterator(dir.path())) stdfs::remove_all(e.path());
    Session session;
    const Error err = runDump({.name = c.name, .output = c.output}, session);
    EXPECT_TRUE(err.message().starts_with(c.err)) << err.message();
    // An empty `err` is a prefix of any message, so this line is what tells success from failure.
    EXPECT_EQ(static_cast<bool>(err), *c.err != '\0');
    if (c.written) {
      EXPECT_NE(talvex::test::ReadAll(dir / c.written).find("stages:"), std::string::npos);
    } else {
      EXPECT_TRUE(stdfs::is_empty(dir.path()));
    }
  }
}

TEST(TmplDumpTest, ThroughTheParser) {
  talvex::test::ScratchDir dir;
  talvex::test::TestTree tree;
  // The parser refuses the missing argument, so the action never reads args[0].
  EXPECT_EQ(tree.Run({"tmpl", "dump"}).error.message(), "accepts 1 arg(s), received 0");
  const cli::RunOutput r = tree.Run({"tmpl", "dump", "autofs", "-o", dir / "a.yaml"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_TRUE(stdfs::exists(dir / "a.yaml"));
}

}  // namespace
}  // namespace talvex::cmd::tmpl
