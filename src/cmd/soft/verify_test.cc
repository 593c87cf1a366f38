#include "cmd/soft/verify.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmd/soft/records_fixture.h"

namespace talvex::cmd::soft {
namespace {

namespace stdfs = std::filesystem;

using SoftVerifyTest = testing::RecordsFixture;

// A clean tree says nothing on standard output and exits 0; every change
// is one line, by path, and the status is 1 with nothing else said.
TEST_F(SoftVerifyTest, EveryDifferenceIsOneLine) {
  auto verify = [&](const std::string& name) {
    return Capture([&](std::FILE* out) {
      VerifyOptions o;
      o.name = name;
      o.out = out;
      o.record_paths = Paths();
      return runVerify(o, *NewSession());
    });
  };
  Output none = verify("");
  EXPECT_FALSE(none.error) << "no installs: nothing differs";
  EXPECT_EQ(none.text, "");

  InstallOptions app = Install("app", "binary", BinaryArchive("app", "hi"));
  app.version = "1.0";
  ASSERT_FALSE(runInstall(app, *NewSession()));
  InstallOptions tool = Install("tool", "binary", BinaryArchive("tool", "t"));
  ASSERT_FALSE(runInstall(tool, *NewSession()));
  for (const char* name : {"app", ""}) {
    Output clean = verify(name);
    EXPECT_FALSE(clean.error) << name << ": " << clean.error.message();
    EXPECT_EQ(clean.text, "") << name;
  }

  const std::string root = SoftwareRoot() + "/app/1.0";
  dir_.Write("opt/talvex/software/app/1.0/bin/app", "#!/bin/sh\necho HI\n", 0755);  // same size
  stdfs::remove(root + "/share/doc/README");
  chmod((root + "/share").c_str(), 0700);
  dir_.Write("opt/talvex/software/app/1.0/etc/extra.conf", "x\n");
  stdfs::remove(ModuleRoot() + "/app/1.0");

  const std::string lines =
      "已修改 (内容): bin/app\n"
      "多余: etc\n"
      "已修改 (权限): share\n"
      "缺失: share/doc/README\n"
      "模块文件缺失: " +
      ModuleRoot() + "/app/1.0\n";
  Output one = verify("app");
  EXPECT_EQ(one.error.exit_status(), 1);
  EXPECT_EQ(one.error.message(), "");
  EXPECT_EQ(one.text, lines);

  // All installs: the lines of each, after its name; a clean one adds none.
  std::string named;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at) + 1;
    named += "app: " + lines.substr(at, end - at);
    at = end;
  }
  Output all = verify("");
  EXPECT_EQ(all.error.exit_status(), 1);
  EXPECT_EQ(all.text, named);

  // A manifest that is gone: one install cannot be checked (an error), among
  // all it is a line of its own.
  stdfs::remove(ManifestDir() + "/tool.manifest");
  Output gone = verify("tool");
  EXPECT_FALSE(gone.error.exit_status());
  EXPECT_NE(gone.error.message(), "");
  EXPECT_EQ(gone.text, "");
  all = verify("");
  EXPECT_EQ(all.error.exit_status(), 1);
  EXPECT_EQ(all.text, named + "tool: 无法校验: " + gone.error.message() + "\n");

  EXPECT_EQ(verify("nosuch").error.message(), "未找到已安装的软件: nosuch");
}

}  // namespace
}  // namespace talvex::cmd::soft
