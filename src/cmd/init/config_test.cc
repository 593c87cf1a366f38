/*
 * Runs the config action on scratch folders, first by calling runConfig directly and then through
 * the parser. The tests that write need root and the refusal test needs another user, so a single
 * run skips one side or the other.
 */
#include "cmd/init/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/test_tree.h"
#include "config/defaults.h"
#include "testing/read_all.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd::init {
namespace {

namespace stdfs = std::filesystem;

// The file in a scratch folder only: the default path is the machine's own.
TEST(InitConfigTest, ForceAndPath) {
  if (geteuid() != 0) GTEST_SKIP() << "the command wants the superuser";
  talvex::test::ScopedUmask mask(022);
  struct Case {
    const char* name;
    bool exists;
    bool force;
    const char* rel;  // below the scratch folder
    bool written;
  };
  // The second case names two folders that do not exist yet, so the write has to create them. The
  // third and fourth differ in force alone.
  const Case cases[] = {
      {"new file", false, false, "talvex.yaml", true},
      {"missing folders are made", false, false, "a/b/talvex.yaml", true},
      {"existing file kept", true, false, "talvex.yaml", false},
      {"existing file replaced with force", true, true, "talvex.yaml", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvex::test::ScratchDir dir;
    const std::string path = dir / c.rel;
    if (c.exists) dir.Write(c.rel, "old\n");
    Session session;
    const Error err = runConfig({.force = c.force, .path = path}, session);
    if (c.written) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_NE(talvex::test::ReadAll(path), "old\n");
      // Differing from the old text is not enough; finding the db: key shows that real settings
      // were written.
      EXPECT_NE(talvex::test::ReadAll(path).find("db:"), std::string::npos);
    } else {
      EXPECT_EQ(err.message(), "配置文件已存在: " + path + " (使用 --force 覆盖)");
      EXPECT_EQ(talvex::test::ReadAll(path), "old\n");
    }
  }
}

// The letters reach the options: -f forces, -p names the file.
TEST(InitConfigTest, FlagsReachTheAction) {
  if (geteuid() != 0) GTEST_SKIP() << "the command wants the superuser";
  talvex::test::ScratchDir dir;
  const std::string path = dir.Write("c.yaml", "old\n");
  talvex::test::TestTree tree;
  EXPECT_EQ(tree.Run({"init", "config", "-p", path}).error.message(),
            "配置文件已存在: " + path + " (使用 --force 覆盖)");
  // In -fp the f is a switch, so p is read from the same word and takes the next one as its value.
  // The run before it left the file in place, so success here depends on the force flag.
  const cli::RunOutput forced = tree.Run({"init", "config", "-fp", path});
  ASSERT_FALSE(forced.error) << forced.err;
  EXPECT_NE(talvex::test::ReadAll(path), "old\n");
}

TEST(InitConfigTest, OtherUsersAreRefusedBeforeAnyWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "run as a user other than root";
  talvex::test::ScratchDir dir;
  Session session;
  // The scratch folder exists and holds no such file, so the root check is what stops the write,
  // and the absent file afterwards confirms it.
  EXPECT_EQ(runConfig({.path = dir / "talvex.yaml"}, session).message(),
            "此操作需要 root 权限，请使用 sudo 或切换到 root 用户");
  EXPECT_FALSE(stdfs::exists(dir / "talvex.yaml"));
}

}  // namespace
}  // namespace talvex::cmd::init
