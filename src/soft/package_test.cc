/*
 * Tests package installs, child processes and signal names, the first two by running real shell
 * scripts. An install case writes one fake script under each manager's name into a scratch
 * directory, makes that directory the whole search path, and then compares the returned error and
 * the script's own record with what is wanted. The process cases write scripts that fail, die or
 * print their directory and check what RunProgram makes of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soft/manager.h"
#include "soft/process.h"
#include "soft/test_support.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::soft {
namespace {

using testing::ReadFile;
using test::ScopedEnv;
using test::ScratchDir;
using testing::WriteFile;

// Records its argument count, name, arguments and where its standard input points, then
// exits as FAKE_STATUS says or kills itself when FAKE_KILL is set.
constexpr const char* kFakeManager =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "{ echo \"$# $(basename \"$0\") $*\"; readlink /proc/self/fd/0; } >> \"$FAKE_RECORD\"\n"
    "[ -n \"$FAKE_KILL\" ] && kill -KILL $$\n"
    "exit ${FAKE_STATUS:-0}\n";

TEST(InstallFromPackageTest, RunsTheRightManager) {
  // The cases below fill these fields by position, so a field added in the middle shifts the
  // values after it.
  struct Case {
    std::string label;
    std::vector<std::string> managers;
    std::string pkg_type;
    std::string name = "htop";
    std::string status = "0";
    bool kill = false;
    bool dry_run = false;
    std::string want_error;   // empty: success
    std::string want_record;  // what the fake wrote; empty: never ran
  };
  // The leading 3 in a record is the script's argument count: "install", "-y" and the name. "a b"
  // must still give 3, since a name split at the space would give 4. The second line shows that
  // standard input is the null device.
  const std::vector<Case> cases = {
      {"deb", {"apt-get", "yum"}, "deb", "htop", "0", false, false, "",
       "3 apt-get install -y htop\n/dev/null\n"},
      {"rpm prefers yum", {"yum", "dnf", "apt-get"}, "rpm", "htop", "0", false, false, "",
       "3 yum install -y htop\n/dev/null\n"},
      {"rpm with dnf only", {"dnf"}, "rpm", "htop", "0", false, false, "",
       "3 dnf install -y htop\n/dev/null\n"},
      {"rpm without managers", {"apt-get"}, "rpm", "htop", "0", false, false,
       "未找到 yum 或 dnf 包管理器", ""},
      {"deb without apt-get", {"yum", "dnf"}, "deb", "htop", "0", false, false,
       "未找到 apt-get 包管理器", ""},
      {"type is case-sensitive", {"yum", "apt-get"}, "RPM", "htop", "0", false, false,
       "不支持的包类型: RPM", ""},
      {"non-zero exit", {"apt-get"}, "deb", "htop", "100", false, false, "exit status 100",
       "3 apt-get install -y htop\n/dev/null\n"},
      {"killed", {"yum"}, "rpm", "htop", "0", true, false, "signal: killed",
       "3 yum install -y htop\n/dev/null\n"},
      {"dry run starts nothing", {"apt-get"}, "deb", "htop", "0", false, true, "", ""},
      {"dry run without a manager", {}, "rpm", "htop", "0", false, true, "", ""},
      {"name that reads as an option", {"apt-get"}, "deb", "-y", "0", false, false,
       "软件名不能以 '-' 开头: -y", ""},
      {"name with spaces is one argument", {"apt-get"}, "deb", "a b", "0", false, false, "",
       "3 apt-get install -y a b\n/dev/null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir tmp;
    for (const std::string& m : c.managers) WriteFile(tmp / ("bin/" + m), kFakeManager, 0755);
    const std::string record = tmp / "record";
    // Only the scratch directory is searched, so a real apt-get or yum on the machine cannot be
    // picked up. The fake sets a PATH of its own to reach basename and readlink.
    ScopedEnv path("PATH", tmp / "bin");
    ScopedEnv rec("FAKE_RECORD", record);
    ScopedEnv status("FAKE_STATUS", c.status);
    ScopedEnv kill("FAKE_KILL", c.kill ? std::optional<std::string>("1") : std::nullopt);
    InstallContext ctx;
    ctx.DryRun = c.dry_run;
    const Error err = InstallFromPackage(c.name, c.pkg_type, &ctx);
    EXPECT_EQ(err ? err.message() : "", c.want_error);
    // A record that does not exist reads as empty, which is how a case shows that no manager was
    // started.
    EXPECT_EQ(testing::Exists(record) ? ReadFile(record) : "", c.want_record);
  }
}

TEST(RunProgramTest, ReportsWhyAChildDidNotRun) {
  ScratchDir tmp;
  WriteFile(tmp / "badinterp", "#!/nonexistent/interpreter\n", 0755);
  // The script exists and is executable but its interpreter does not, so starting it fails with
  // ENOENT, and the message names the script rather than the interpreter.
  const Error missing = RunProgram(tmp / "badinterp", {});
  EXPECT_EQ(missing.message(), "fork/exec " + (tmp / "badinterp") + ": no such file or directory");

  // The shell signals itself, so the child ends by a signal and not with an exit status.
  WriteFile(tmp / "term", "#!/bin/sh\nkill -TERM $$\n", 0755);
  EXPECT_EQ(RunProgram(tmp / "term", {}).message(), "signal: terminated");

  // The working directory given is the child's.
  WriteFile(tmp / "pwd", "#!/bin/sh\npwd > \"$1\"\n", 0755);
  // The file only serves to make the directory exist before the child is started in it.
  testing::WriteFile(tmp / "sub/.keep", "");
  ASSERT_FALSE(RunProgram(tmp / "pwd", {tmp / "out"}, tmp / "sub"));
  EXPECT_EQ(ReadFile(tmp / "out"), (tmp / "sub") + "\n");
}

TEST(SignalNameTest, UsesTheConventionalNames) {
  EXPECT_EQ(SignalName(1), "hangup");
  EXPECT_EQ(SignalName(2), "interrupt");
  EXPECT_EQ(SignalName(6), "aborted");
  EXPECT_EQ(SignalName(11), "segmentation fault");
  EXPECT_EQ(SignalName(13), "broken pipe");
  // The name table ends at 31, so 64 takes the numbered fallback.
  EXPECT_EQ(SignalName(64), "signal 64");
}

}  // namespace
}  // namespace talvex::soft
