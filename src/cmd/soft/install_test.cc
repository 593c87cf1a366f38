#include "cmd/soft/install.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cmd/test_tree.h"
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
    EXPECT_EQ(r.error.message(), want) << testing::PrintToString(c.args);
    if (!want.empty()) {
      EXPECT_TRUE(r.err.starts_with("Error: " + want + "\n")) << r.err;
    }
  }
}

// What the action does with each type, short of installing anything: the
// package managers are not on an empty PATH, the archive is missing, and an
// offline source install refuses its URL before fetching.
TEST(SoftInstallTest, DispatchOnTheType) {
  if (geteuid() != 0) GTEST_SKIP() << "the command wants the superuser";
  talvex::test::ScratchDir dir;
  stdfs::create_directory(dir / "empty");
  talvex::test::ScopedEnv path("PATH", dir / "empty");
  const std::string prefix = dir / "prefix";

  auto opts = [&](std::string type) {
    InstallOptions o;
    o.name = "x";
    o.type = std::move(type);
    o.prefix = prefix;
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
    Session session;
    const std::string got = runInstall(c.opts, session).message();
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.err) << c.name;
    }
  }
  EXPECT_FALSE(stdfs::exists(prefix));
}

}  // namespace
}  // namespace talvex::cmd::soft
