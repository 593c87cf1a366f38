/*
 * Runs InstallFromSource end to end against small projects made on the fly: archives, plain
 * folders and URLs on a local server. The fixture gives a test its own scratch folder and points
 * TMPDIR into it, so a build can be judged by what it leaves in the prefix, in the source folder
 * and among the temporary folders. Errors are compared by their message text, so a change of
 * wording in the installer has to be repeated here. Without python3 or make the tests are skipped.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "soft/manager.h"
#include "soft/test_support.h"
#include "soft/tree.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"
#include "util/command_exists.h"
#include "util/fs.h"

extern char** environ;

namespace talvex::soft {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadFile;
using test::ScopedEnv;
using test::ScratchDir;
using testing::WriteFile;

// A project without autotools: configure writes the Makefile, make install
// copies one file into the prefix.
constexpr const char* kConfigure =
    "#!/bin/sh\n"
    "prefix=/usr/local\n"
    "for a in \"$@\"; do case $a in --prefix=*) prefix=${a#--prefix=};; esac; done\n"
    "printf 'PREFIX = %s\\n' \"$prefix\" > Makefile\n"
    "cat Makefile.in >> Makefile\n";
// Uses PREFIX without defining it: kConfigure writes that line to Makefile first and appends this
// text after it.
constexpr const char* kMakefileIn =
    "all: hello\n"
    "hello: hello.in\n\tcp hello.in hello\n"
    "install: hello\n\tmkdir -p $(PREFIX)/bin\n\tcp hello $(PREFIX)/bin/hello\n";
// The recipe ends with status 3, but make reports a failed recipe with its own status 2, which is
// what FailingStepIsNamed expects.
constexpr const char* kBrokenMakefileIn = "all:\n\texit 3\ninstall:\n\ttouch installed\n";

// Builds the entry list that MakeArchive takes. Just newline, tab, quote and backslash are
// escaped, so a makefile text with other control characters would be rejected by the JSON parser.
std::string ProjectJson(const std::string& makefile_in) {
  auto esc = [](std::string s) {
    std::string out;
    for (char ch : s) {
      if (ch == '\n') out += "\\n";
      else if (ch == '\t') out += "\\t";
      else if (ch == '"' || ch == '\\') out += std::string("\\") + ch;
      else out += ch;
    }
    return out;
  };
  // JSON has no octal numbers: 493 is 0755 (448 + 40 + 5), which makes configure executable. The
  // "hi\n" in the raw string stays a JSON escape and turns into a newline when python3 parses it.
  return R"([{"name": "proj-1.0/configure", "mode": 493, "data": ")" + esc(kConfigure) +
         R"("}, {"name": "proj-1.0/Makefile.in", "data": ")" + esc(makefile_in) +
         R"("}, {"name": "proj-1.0/hello.in", "data": "hi\n"}])";
}

class SourceInstallTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running. Functions returning Error
  // give true on failure, hence ASSERT_FALSE around them here and below.
  void SetUp() override {
    if (!testing::HasPython()) GTEST_SKIP() << "python3 is needed to build test archives";
    if (!util::CommandExists("make")) GTEST_SKIP() << "make is not installed";
    ASSERT_FALSE(util::MakeDirs(tmp_ / "tmp"));
  }
  std::string Project(const std::string& file, const std::string& makefile_in = kMakefileIn) {
    const std::string path = tmp_ / file;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(testing::MakeArchive(path, ProjectJson(makefile_in)));
    return path;
  }
  // With a single build folder left this is exactly its name, so the tests can put it straight
  // into a path; "" means that nothing is left.
  std::string BuildDirs() { return ListDir(tmp_ / "tmp"); }
  // Must stay the first member: prefix_ and tmpdir_ are initialised from it, and members are set
  // up in the order of declaration.
  ScratchDir tmp_;
  const std::string prefix_ = tmp_ / "opt/hello";
  ScopedEnv tmpdir_{"TMPDIR", tmp_ / "tmp"};
};

TEST_F(SourceInstallTest, BuildsAnArchiveAndRemovesTheBuildFolder) {
  InstallContext ctx;
  const Error err = InstallFromSource("hello", Project("proj.tar.gz"), prefix_, "1.0", &ctx);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadFile(prefix_ + "/bin/hello"), "hi\n");
  EXPECT_EQ(BuildDirs(), "");
}

TEST_F(SourceInstallTest, KeepSourceLeavesTheBuildFolder) {
  InstallContext ctx;
  ctx.KeepSource = true;
  const Error err = InstallFromSource("hello", Project("proj.zip"), prefix_, "", &ctx);
  ASSERT_FALSE(err) << err.message();
  const std::string kept = BuildDirs();
  // rfind with position 0 can match only at the start, so this asks whether the name begins with
  // the prefix; the rest of the name differs from run to run.
  ASSERT_EQ(kept.rfind("talvex-build-", 0), 0u) << kept;
  EXPECT_TRUE(Exists(tmp_ / ("tmp/" + kept + "/src/Makefile")));
}

TEST_F(SourceInstallTest, FailingStepIsNamed) {
  InstallContext ctx;
  const Error err =
      InstallFromSource("hello", Project("bad.tar.gz", kBrokenMakefileIn), prefix_, "", &ctx);
  EXPECT_EQ(err.message(), "源码编译失败 (make): exit status 2");
  // The build stops at make, before make install, so not even an empty prefix may be left behind.
  EXPECT_FALSE(Exists(prefix_));
  // Kept for a look at what went wrong (configure's config.log and the like).
  const std::string kept = BuildDirs();
  ASSERT_EQ(kept.rfind("talvex-build-", 0), 0u) << kept;
  EXPECT_TRUE(Exists(tmp_ / ("tmp/" + kept + "/src/Makefile")));
}

// A script without its executable bit cannot be executed directly, and one without a #! line is
// refused by the kernel with ENOEXEC. Both still have to run as configure.
TEST_F(SourceInstallTest, FolderIsCopiedAndLeftUntouched) {
  struct Case {
    std::string label;
    std::string configure;
    mode_t mode;
  };
  const std::string with_hash_bang = kConfigure;
  // Drops the first line: the newline of "#!/bin/sh" is at index 9, so the text from index 10 on
  // remains.
  const std::string no_hash_bang = with_hash_bang.substr(with_hash_bang.find('\n') + 1);
  const std::vector<Case> cases = {
      {"executable script", kConfigure, 0755},
      {"lost its executable bit", kConfigure, 0644},
      {"no #! line", no_hash_bang, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string src = tmp_ / "src";
    WriteFile(src + "/configure", c.configure, c.mode);
    WriteFile(src + "/Makefile.in", kMakefileIn);
    WriteFile(src + "/hello.in", "hi\n");
    InstallContext ctx;
    const Error err = InstallFromSource("hello", src, prefix_, "", &ctx);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(ReadFile(prefix_ + "/bin/hello"), "hi\n");
    // The order is by byte value, which puts the capital M first. A Makefile or hello in this list
    // would mean that configure or make had run in the user's folder.
    EXPECT_EQ(ListDir(src), "Makefile.in configure hello.in") << "built in the folder itself";
    EXPECT_EQ(BuildDirs(), "");
    // Both folders go before the next case; otherwise a hello installed by an earlier case could
    // make a later one pass.
    ASSERT_FALSE(RemoveAll(src));
    ASSERT_FALSE(RemoveAll(prefix_));
  }
}

// Variables given on make's command line override assignments in the makefile, so either spelling
// of the default below is replaced. An install that succeeds but puts nothing into the prefix has
// to be reported as an error.
TEST_F(SourceInstallTest, WithoutConfigureMakeIsToldThePrefix) {
  struct Case {
    std::string label;
    std::string makefile;
    std::string want_error;  // empty: success
  };
  // The defaults point into the source folder, so that a prefix that never
  // reached make cannot pass unseen (nor touch the machine).
  const std::vector<Case> cases = {
      {"PREFIX", "PREFIX = $(CURDIR)/default\nall:\ninstall:\n\tmkdir -p $(PREFIX)/bin\n"
                 "\techo x > $(PREFIX)/bin/tool\n", ""},
      {"prefix", "prefix = $(CURDIR)/default\nall:\ninstall:\n\tmkdir -p $(prefix)/bin\n"
                 "\techo x > $(prefix)/bin/tool\n", ""},
      {"ignores the prefix", "all:\ninstall:\n\tmkdir -p $(CURDIR)/default/bin\n",
       "源码安装失败: make install 没有向安装路径 " + prefix_ + " 安装任何文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string src = tmp_ / "src";
    WriteFile(src + "/Makefile", c.makefile);
    InstallContext ctx;
    const Error err = InstallFromSource("tool", src, prefix_, "", &ctx);
    // One comparison covers both outcomes: success becomes "", and an unexpected error shows its
    // message.
    EXPECT_EQ(err ? err.message() : "", c.want_error);
    if (c.want_error.empty()) {
      EXPECT_EQ(ReadFile(prefix_ + "/bin/tool"), "x\n");
      EXPECT_FALSE(Exists(src + "/default"));
    }
    ASSERT_FALSE(RemoveAll(src));
    // Also passes after the failing case, since RemoveAll accepts a path that does not exist.
    ASSERT_FALSE(RemoveAll(prefix_));
  }
}

TEST_F(SourceInstallTest, JobsReachMake) {
  // A fake make that records its arguments; no configure script.
  const std::string src = tmp_ / "src";
  WriteFile(src + "/Makefile", "all:\n");
  // Adds one line of arguments per call. For install it also creates a file in the prefix, as an
  // empty prefix would count as a failed install. The final exit 0 is needed because the test for
  // "install" leaves status 1 on the build call.
  WriteFile(tmp_ / "bin/make",
            "#!/bin/sh\necho \"$@\" >> \"$MAKE_RECORD\"\n"
            "[ \"$1\" = install ] && mkdir -p \"${2#PREFIX=}\" && touch \"${2#PREFIX=}/done\"\n"
            "exit 0\n",
            0755);
  // The fake make is found first, while the system folders still supply mkdir and touch for its
  // script.
  ScopedEnv path("PATH", (tmp_ / "bin") + ":/usr/bin:/bin");
  ScopedEnv rec("MAKE_RECORD", tmp_ / "record");
  struct Case {
    int64_t jobs;
    std::string want;
  };
  // Zero and negative job counts have to come out as -j1; a bare -j would let make start jobs
  // without limit.
  for (const Case& c : std::vector<Case>{{16, "-j16"}, {1, "-j1"}, {0, "-j1"}, {-5, "-j1"}}) {
    SCOPED_TRACE(c.jobs);
    // The script appends, so lines of the previous case would otherwise stay in the record.
    unlink((tmp_ / "record").c_str());
    InstallContext ctx;
    ctx.Jobs = c.jobs;
    ASSERT_FALSE(InstallFromSource("x", src, prefix_, "", &ctx));
    const std::string vars = " PREFIX=" + prefix_ + " prefix=" + prefix_;
    // For 16 jobs and prefix P the record is "-j16 PREFIX=P prefix=P", then "install PREFIX=P
    // prefix=P": the job count goes to the build call alone.
    EXPECT_EQ(ReadFile(tmp_ / "record"), c.want + vars + "\ninstall" + vars + "\n");
  }
}

TEST_F(SourceInstallTest, DryRunAndBadInputs) {
  InstallContext dry;
  dry.DryRun = true;
  dry.Jobs = 4;
  // A dry run accepts even an empty source and prefix, which the same call without DryRun rejects
  // below.
  EXPECT_FALSE(InstallFromSource("x", "", "", "", &dry));
  EXPECT_FALSE(InstallFromSource("x", "http://127.0.0.1:1/x.tar.gz", prefix_, "", &dry));
  EXPECT_EQ(BuildDirs(), "");

  InstallContext ctx;
  EXPECT_EQ(InstallFromSource("x", "", prefix_, "", &ctx).message(),
            "未指定源码路径 (--src-path)");
  EXPECT_EQ(InstallFromSource("x", tmp_ / "none", prefix_, "", &ctx).message(),
            "读取源码 " + (tmp_ / "none") + " 失败: no such file or directory");
  // Set after the two local errors, so those are checked with downloads still permitted.
  ctx.Offline = true;
  EXPECT_EQ(InstallFromSource("x", "https://example.org/x.tar.gz", prefix_, "", &ctx).message(),
            "离线模式下不能下载源码: https://example.org/x.tar.gz");
  EXPECT_EQ(BuildDirs(), "");
  EXPECT_FALSE(Exists(prefix_));
}

// Names without a known ending make MakeArchive write a plain tar, so "src" and "download" also
// show that the format need not be readable from the URL.
TEST_F(SourceInstallTest, DownloadsAURL) {
  // Whatever the URL ends in, the download must not meet the build
  // folder's own names.
  const std::vector<std::string> names = {"proj-1.0.tar.gz", "src", "download"};
  ASSERT_FALSE(util::MakeDirs(tmp_ / "www"));
  for (const std::string& name : names) Project("www/" + name);
  testing::LocalServer server(testing::kFolderServer, tmp_ / "www", tmp_ / "port");
  ASSERT_FALSE(server.port().empty()) << "the local HTTP server did not start";
  // Keeps proxy settings of the machine away from the loopback address. Both spellings are set
  // because HTTP clients differ in which one they read.
  ScopedEnv no_proxy("no_proxy", "*");
  ScopedEnv no_proxy_upper("NO_PROXY", "*");
  const std::string base = "http://127.0.0.1:" + server.port() + "/";

  InstallContext ctx;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Error err = InstallFromSource("hello", base + name, prefix_, "1.0", &ctx);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(ReadFile(prefix_ + "/bin/hello"), "hi\n");
    EXPECT_EQ(BuildDirs(), "");
    ASSERT_FALSE(RemoveAll(prefix_));
  }

  Error err = InstallFromSource("hello", base + "missing.tar.gz", tmp_ / "opt/other", "", &ctx);
  ASSERT_TRUE(err);
  // The start of the message is fixed; the wording after it is left open except that it must
  // contain the status 404.
  EXPECT_EQ(err.message().rfind("下载 " + base + "missing.tar.gz 失败: ", 0), 0u) << err.message();
  EXPECT_NE(err.message().find("404"), std::string::npos) << err.message();
  EXPECT_EQ(BuildDirs(), "");
}

}  // namespace
}  // namespace talvex::soft
