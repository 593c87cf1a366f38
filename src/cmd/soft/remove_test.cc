#include "cmd/soft/remove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/soft/records_fixture.h"
#include "testing/answer_input.h"

namespace talvex::cmd::soft {
namespace {

namespace stdfs = std::filesystem;

class SoftRemoveTest : public testing::RecordsFixture {
 protected:
  Error remove(const std::string& name, const std::string& answer, bool yes = false) {
    RemoveOptions o;
    o.name = name;
    o.yes = yes;
    o.confirm_fd = answers_.Give(answer);
    o.record_paths = Paths();
    return runRemove(o, *NewSession());
  }
  test::AnswerInput answers_;
};

// The question comes after every check and before any change; a removal
// takes exactly the manifest's files, and a folder holding something else
// stays with that file.
TEST_F(SoftRemoveTest, AskThenRemoveExactlyTheManifest) {
  InstallOptions app = Install("app", "binary", BinaryArchive("app", "hi"));
  app.version = "1.0";
  ASSERT_FALSE(runInstall(app, *NewSession()));
  const std::string root = SoftwareRoot() + "/app/1.0";
  talvex::test::SQLiteProbe probe(db_.file());
  const auto rows = [&] { return probe.One("SELECT count(*) FROM software"); };

  EXPECT_EQ(remove("nosuch", "y\n").message(), "未找到已安装的软件: nosuch");
  for (const char* no : {"n\n", "", "maybe\nwhat\nno idea\n"}) {
    EXPECT_EQ(remove("app", no).message(), "用户取消操作") << no;
  }
  EXPECT_TRUE(stdfs::exists(root + "/bin/app"));
  EXPECT_TRUE(stdfs::exists(ModuleRoot() + "/app/1.0"));
  EXPECT_EQ(rows(), "1");

  dir_.Write("opt/talvex/software/app/1.0/share/mine.txt", "not the install's\n");
  ASSERT_FALSE(remove("app", "yes\n"));
  EXPECT_EQ(rows(), "0");
  EXPECT_FALSE(stdfs::exists(root + "/bin"));
  EXPECT_FALSE(stdfs::exists(root + "/share/doc"));
  EXPECT_EQ(Read(root + "/share/mine.txt"), "not the install's\n");
  EXPECT_FALSE(stdfs::exists(ModuleRoot() + "/app"));
  EXPECT_FALSE(stdfs::exists(ManifestDir() + "/app.manifest"));
  EXPECT_EQ(remove("app", "y\n").message(), "未找到已安装的软件: app");

  // --yes asks nothing: the answer on the descriptor stays unread.
  InstallOptions tool = Install("tool", "binary", BinaryArchive("tool", "t"));
  ASSERT_FALSE(runInstall(tool, *NewSession()));
  ASSERT_FALSE(remove("tool", "n\n", true));
  EXPECT_FALSE(stdfs::exists(SoftwareRoot() + "/tool"));
  EXPECT_EQ(rows(), "0");

  // Without the row's manifest nothing is known to be the install's: the
  // refusal comes before the question and removes nothing.
  ASSERT_FALSE(runInstall(tool, *NewSession()));
  stdfs::remove(ManifestDir() + "/tool.manifest");
  const std::string err = remove("tool", "y\n").message();
  EXPECT_TRUE(err.ends_with("; 未删除任何文件")) << err;
  EXPECT_TRUE(stdfs::exists(SoftwareRoot() + "/tool/bin/tool"));
  EXPECT_EQ(rows(), "1");
}

}  // namespace
}  // namespace talvex::cmd::soft
