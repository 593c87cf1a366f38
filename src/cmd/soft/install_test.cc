#include "cmd/soft/install.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "cmd/soft/records_fixture.h"
#include "cmd/test_tree.h"
#include "testing/database.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd::soft {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kNotRoot = "此操作需要 root 权限，请使用 sudo 或切换到 root 用户";

// The parser's rules come in a fixed order: the argument count before the
// start-up hook, then the required type, then the one-required group, then
// the exclusive group; the action (here always a dry run, which installs
// nothing) runs only once they all pass.
TEST(SoftInstallTest, FlagRulesInOrder) {
  struct Case {
    cli::Args args;
    const char* err;  // "" for success; kNotRoot where root would succeed
  };
  const Case cases[] = {
      {{"soft", "install", "-t", "rpm", "-s", "a", "-n"}, "accepts 1 arg(s), received 0"},
      {{"soft", "install", "x", "y", "-n"}, "accepts 1 arg(s), received 2"},
      {{"soft", "install", "x", "-n"}, "required flag(s) \"type\" not set"},
      {{"soft", "install", "x", "-n", "-s", "a", "-b", "b"}, "required flag(s) \"type\" not set"},
      {{"soft", "install", "x", "-t", "rpm", "-n"},
       "at least one of the flags in the group [src-path bin-path] is required"},
      {{"soft", "install", "x", "-t", "rpm", "-n", "-s", "a", "-b", "b"},
       "if any flags in the group [src-path bin-path] are set none of the others can be; [bin-path src-path] were all set"},
      // Given empty still counts as given.
      {{"soft", "install", "x", "-t", "", "-s", "", "-n"}, ""},
      {{"soft", "install", "x", "--type", "foo", "--src-path", "a", "--dry-run"}, ""},
      {{"soft", "install", "x", "-t", "deb", "-b", "a.tgz", "-n", "-j", "0x10", "--timeout", "0s"}, ""},
  };
  const bool root = geteuid() == 0;
  for (const auto& c : cases) {
    talvex::test::TestTree tree;
    const cli::RunOutput r = tree.Run(c.args);
    const std::string want = *c.err == '\0' && !root ? kNotRoot : c.err;
    EXPECT_EQ(r.error.message(), want) << ::testing::PrintToString(c.args);
    if (!want.empty()) {
      EXPECT_TRUE(r.err.starts_with("Error: " + want + "\n")) << r.err;
    }
  }
}

// What the action does with each type, short of installing anything: the
// package managers are not on an empty PATH, the archive is missing, and an
// offline source install refuses its URL before fetching.
// Binary and source installs are recorded: they run against a scratch
// database and scratch record folders.
using SoftInstallDispatchTest = testing::RecordsFixture;

TEST_F(SoftInstallDispatchTest, DispatchOnTheType) {
  const talvex::test::ScratchDir& dir = dir_;
  stdfs::create_directory(dir / "empty");
  talvex::test::ScopedEnv path("PATH", dir / "empty");
  const std::string prefix = dir / "prefix";

  auto opts = [&](std::string type) {
    InstallOptions o = Install("x", type, "");
    o.prefix = prefix;
    o.given = {"prefix"};
    return o;
  };
  struct Case {
    const char* name;
    InstallOptions opts;
    std::string err;  // the whole message, or its beginning when it ends in "..."
  };
  InstallOptions dry = opts("foo");
  dry.dry_run = true;
  InstallOptions dash = opts("deb");
  dash.name = "-y";
  InstallOptions binary = opts("binary");
  binary.bin_path = dir / "none.tar.gz";
  InstallOptions offline = opts("source");
  offline.src_path = "http://admin:pw@host/x.tgz";
  offline.offline = true;
  InstallOptions no_time = opts("source");
  no_time.src_path = dir / "src";
  no_time.timeout = std::chrono::nanoseconds(0);
  const Case cases[] = {
      {"a dry run checks no type", dry, ""},
      {"deb", opts("deb"), "未找到 apt-get 包管理器"},
      {"rpm", opts("rpm"), "未找到 yum 或 dnf 包管理器"},
      {"types are exact", opts("RPM"), "不支持的安装类型: RPM"},
      {"a name that reads as an option", dash, "软件名不能以 '-' 开头: -y"},
      {"binary takes --bin-path", binary, "读取压缩包 " + (dir / "none.tar.gz") + " 失败: ..."},
      {"binary without it", opts("binary"), "未指定二进制压缩包路径 (--bin-path)"},
      {"source takes --src-path", opts("source"), "未指定源码路径 (--src-path)"},
      {"offline reaches the installer, the password stays hidden", offline,
       "离线模式下不能下载源码: http://***@host/x.tgz"},
      {"a zero timeout", no_time, "下载总时限必须大于 0: --timeout 0s"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Session> session = NewSession();
    const std::string got = runInstall(c.opts, *session).message();
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.err) << c.name;
    }
  }
  EXPECT_FALSE(stdfs::exists(prefix));
}

// What the new flags do to a recorded install: where it goes, what the row
// holds, which refusals come before anything is installed.
TEST_F(SoftInstallDispatchTest, RecordedInstalls) {
  talvex::test::SQLiteProbe probe(db_.file());
  auto row = [&](const std::string& cols, const std::string& name) {
    return probe.One("SELECT " + cols + " FROM software WHERE name = '" + name + "'");
  };

  // A binary archive with a version and notes: its own folder, a modulefile.
  InstallOptions bin = Install("app", "binary", BinaryArchive("app", "hi"));
  bin.version = "1.0";
  bin.notes = "for the chemists";
  ASSERT_FALSE(runInstall(bin, *NewSession())) << "binary install";
  const std::string app = SoftwareRoot() + "/app/1.0";
  EXPECT_EQ(Read(app + "/bin/app"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(row("install_method, install_path, notes, is_installed", "app"),
            "binary|" + app + "|for the chemists|1");
  EXPECT_NE(Read(ModuleRoot() + "/app/1.0").find("prepend-path PATH " + app + "/bin"),
            std::string::npos);

  // A source folder: the repeatable make arguments reach both make
  // commands and the row; --no-module writes none.
  InstallOptions src = Install("tool", "source", SourceFolder("tool", "built"));
  src.make_args = {"EXTRA=one", "EXTRA=two words"};
  src.configure_args = {"--enable-x"};
  src.no_module = true;
  ASSERT_FALSE(runInstall(src, *NewSession())) << "source install";
  const std::string tool = SoftwareRoot() + "/tool";
  EXPECT_EQ(Read(tool + "/share/args"), "two words\n");
  EXPECT_EQ(row("make_params, make_install_params, source_checksum IS NULL", "tool"),
            "[\"-j4\",\"PREFIX=" + tool + "\",\"prefix=" + tool +
                "\",\"EXTRA=one\",\"EXTRA=two words\"]|"
                "[\"install\",\"PREFIX=" +
                tool + "\",\"prefix=" + tool + "\",\"EXTRA=one\",\"EXTRA=two words\"]|1");
  EXPECT_FALSE(stdfs::exists(ModuleRoot() + "/tool"));

  // Refusals that leave nothing behind.
  const std::string archive = BinaryArchive("other", "x");
  struct Case {
    const char* name;
    InstallOptions opts;
    std::string err;  // the whole message, or its beginning when it ends in "..."
  };
  auto other = [&] { return Install("other", "binary", archive); };
  InstallOptions empty_sum = other();
  empty_sum.given = {"sha256"};
  InstallOptions short_sum = other();
  short_sum.sha256 = "abc";
  InstallOptions wrong_sum = other();
  wrong_sum.sha256 = std::string(64, '0');
  InstallOptions slash = other();
  slash.name = "a/b";
  InstallOptions again = bin;
  again.version = "2.0";
  const Case cases[] = {
      {"--sha256 given empty", empty_sum,
       "--sha256 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): "},
      {"--sha256 too short", short_sum,
       "--sha256 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): abc"},
      {"--sha256 that does not match", wrong_sum,
       "校验和不匹配: 期望 " + std::string(64, '0') + ", 实际 ..."},
      {"a name that would be a path", slash, "软件名不能含有 / 或 .. (会成为路径): a/b"},
      {"a name that is recorded", again, "软件已安装: app 1.0 (使用 --force 覆盖)"},
  };
  for (const auto& c : cases) {
    const std::string got = runInstall(c.opts, *NewSession()).message();
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.err) << c.name;
    }
  }
  EXPECT_FALSE(stdfs::exists(SoftwareRoot() + "/other"));
  EXPECT_FALSE(stdfs::exists(SoftwareRoot() + "/app/2.0"));
  EXPECT_EQ(probe.One("SELECT group_concat(name) FROM (SELECT name FROM software ORDER BY name)"),
            "app,tool");
}

}  // namespace
}  // namespace talvex::cmd::soft
