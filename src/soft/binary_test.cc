/*
 * Runs InstallFromBinary on small archives built from JSON lists of entries, then checks what is
 * on disk. A shared fixture gives each test a scratch folder and the prefix opt/app inside it. The
 * folder opt is missing at first, so a failed install that leaves a parent or staging folder
 * behind shows up there. Successful installs are judged by contents and permission bits, refused
 * ones by the error text and by a prefix that is absent or unchanged. A loop that installs without
 * force must remove the prefix after each success, or the next case is refused.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "soft/interrupt.h"
#include "soft/manager.h"
#include "soft/test_support.h"
#include "soft/tree.h"
#include "testing/scratch_dir.h"
#include "util/command_exists.h"

namespace talvex::soft {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadFile;
using test::ScratchDir;
using testing::WriteFile;

// Members are initialised in order of declaration, so tmp_ has to stay above prefix_, whose value
// is built from it.
class BinaryInstallTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no test goes on without its
  // archive.
  void SetUp() override {
    if (!testing::HasPython()) GTEST_SKIP() << "python3 is needed to build test archives";
  }
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A failed
  // build is therefore reported here, and the test carries on with the path.
  std::string Archive(const std::string& file, const std::string& json) {
    const std::string path = tmp_ / file;
    EXPECT_TRUE(testing::MakeArchive(path, json)) << "building " << file;
    return path;
  }
  Error Install(const std::string& archive, bool force = false) {
    InstallContext ctx;
    ctx.Force = force;
    return InstallFromBinary("app", archive, prefix_, &ctx);
  }
  ScratchDir tmp_;
  const std::string prefix_ = tmp_ / "opt/app";
};

// Asks for all three execute bits: 0755 & 0111 gives 0111 and passes, 0700 & 0111 gives 0100 and
// fails. It works for folders too, where the bits mean that everyone may enter.
bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
}

// Each case is unpacked into a missing prefix and compared by listing, contents and modes. The
// first key of `contents` also serves for the owner check, so a case needs at least one.
TEST_F(BinaryInstallTest, UnpacksIntoThePrefix) {
  struct Case {
    std::string file;
    std::string entries;
    std::string listing;                          // names directly in the prefix
    std::map<std::string, std::string> contents;  // file -> data (symlinks followed)
    std::vector<std::string> executables;
  };
  // JSON has no octal numbers, so modes are written in decimal: 493 is 0755.
  const std::string with_top = R"([
    {"name": "pkg-1.0", "type": "dir"},
    {"name": "pkg-1.0/bin/tool", "data": "tool", "mode": 493},
    {"name": "pkg-1.0/share/doc.txt", "data": "doc"}])";
  // Listings are in byte order, which puts README before bin. In flat.tar.gz the folder bin has no
  // entry of its own, yet must come out open to everyone. In links.tar.gz the hard link names its
  // target by the full archive path pkg/bin/a, and must still find it once pkg is stripped.
  std::vector<Case> cases = {
      {"top.tar.gz", with_top, "bin share", {{"bin/tool", "tool"}, {"share/doc.txt", "doc"}},
       {"bin/tool"}},
      {"top.tar.bz2", with_top, "bin share", {{"bin/tool", "tool"}}, {"bin/tool"}},
      {"top.tar.xz", with_top, "bin share", {{"bin/tool", "tool"}}, {"bin/tool"}},
      {"top.tar", with_top, "bin share", {{"bin/tool", "tool"}}, {"bin/tool"}},
      {"top.zip", with_top, "bin share", {{"bin/tool", "tool"}, {"share/doc.txt", "doc"}},
       {"bin/tool"}},
      {"flat.tar.gz", R"([{"name": "bin/tool", "data": "t", "mode": 493},
                          {"name": "README", "data": "r"}])",
       "README bin", {{"bin/tool", "t"}, {"README", "r"}}, {"bin/tool", "bin"}},
      {"dotted.tar.gz", R"([{"name": "./", "type": "dir"},
                            {"name": "./bin/tool", "data": "t", "mode": 493},
                            {"name": "./README", "data": "r"}])",
       "README bin", {{"README", "r"}}, {"bin/tool"}},
      // What `tar -C dir -czf x.tgz .` writes: "./" first, then one top folder.
      {"dotted-top.tar.gz", R"([{"name": "./", "type": "dir"},
                                {"name": "./pkg-1.0/", "type": "dir"},
                                {"name": "./pkg-1.0/bin/tool", "data": "t", "mode": 493}])",
       "bin", {{"bin/tool", "t"}}, {"bin/tool"}},
      // A folder implied by its entries is stripped just the same.
      {"implied.tar.gz", R"([{"name": "pkg/a", "data": "a"}, {"name": "pkg/b", "data": "b"}])",
       "a b", {{"a", "a"}}, {}},
      // A lone file at the top is the content, not a folder to strip.
      {"single.tar.gz", R"([{"name": "tool", "data": "x", "mode": 493}])", "tool",
       {{"tool", "x"}}, {"tool"}},
      {"links.tar.gz", R"([
         {"name": "pkg/lib/libx.so.1", "data": "lib"},
         {"name": "pkg/lib/libx.so", "type": "symlink", "target": "libx.so.1"},
         {"name": "pkg/bin/lib", "type": "symlink", "target": "../lib"},
         {"name": "pkg/bin/a", "data": "same"},
         {"name": "pkg/bin/b", "type": "hardlink", "target": "pkg/bin/a"}])",
       "bin lib", {{"lib/libx.so", "lib"}, {"bin/lib/libx.so.1", "lib"}, {"bin/b", "same"}}, {}},
  };
  if (util::CommandExists("zstd")) {
    cases.push_back({"top.tar.zst", with_top, "bin share", {{"bin/tool", "tool"}}, {"bin/tool"}});
  }
  // The archive's bits win over a strict umask: users must be able to run
  // what the administrator installed.
  const mode_t old_mask = umask(077);
  // With umask 077 a plain mkdir of 0755 would give 0700. The 0755 expected for the prefix comes
  // from the chmod that unpackInto applies to the staged tree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Error err = Install(Archive(c.file, c.entries));
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(ListDir(prefix_), c.listing);
    for (const auto& [rel, data] : c.contents) EXPECT_EQ(ReadFile(prefix_ + "/" + rel), data) << rel;
    for (const std::string& rel : c.executables) EXPECT_TRUE(IsExecutable(prefix_ + "/" + rel));
    struct stat st;
    ASSERT_EQ(stat(prefix_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the prefix itself";
    ASSERT_EQ(stat((prefix_ + "/" + c.contents.begin()->first).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << "owners from the archive are not restored";
    // The parent opt stays after a success, so anything beside app in it would be a leftover of
    // the run.
    EXPECT_EQ(ListDir(tmp_ / "opt"), "app") << "no staging folder is left behind";
    // The next case installs without force and would be refused if this tree were still there.
    ASSERT_FALSE(RemoveAll(prefix_));
  }
  umask(old_mask);
}

// Every archive here must fail with its own message and leave neither the prefix, nor the file it
// aims at, nor the parent opt.
TEST_F(BinaryInstallTest, RefusesUnsafeArchivesAndWritesNothing) {
  const std::string outside = tmp_ / "outside";
  struct Case {
    std::string label;
    std::string entries;
    std::string want;  // part of the error
  };
  // In the escaping symlink case pkg is the only top folder and is stripped, so the link ends up
  // as bin/evil and ../../outside climbs from bin past the prefix. In the chained case sub/.. is
  // the root of the tree, so a/.. is the folder above it. The last case is refused although d lies
  // inside the tree: going through a link is enough.
  const std::vector<Case> cases = {
      {"dot-dot", R"([{"name": "pkg/ok", "data": "x"}, {"name": "pkg/../../outside", "data": "x"}])",
       "压缩包条目包含 '..': pkg/../../outside"},
      {"absolute", R"([{"name": "ok", "data": "x"}, {"name": ")" + outside + R"(", "data": "x"}])",
       "压缩包条目使用绝对路径: " + outside},
      {"escaping symlink",
       R"([{"name": "pkg/bin/x", "data": "x"},
           {"name": "pkg/bin/evil", "type": "symlink", "target": "../../outside"}])",
       "符号链接指向安装路径之外: pkg/bin/evil -> ../../outside"},
      {"absolute symlink", R"([{"name": "evil", "type": "symlink", "target": "/etc/passwd"}])",
       "符号链接指向安装路径之外: evil -> /etc/passwd"},
      // Each link is harmless by its text; together b leads out.
      {"chained symlinks",
       R"([{"name": "sub", "type": "dir"}, {"name": "a", "type": "symlink", "target": "sub/.."},
           {"name": "b", "type": "symlink", "target": "a/.."}])",
       "符号链接指向安装路径之外: b -> a/.."},
      {"escaping hardlink",
       R"([{"name": "x", "data": "x"}, {"name": "h", "type": "hardlink", "target": "../outside"}])",
       "硬链接指向安装路径之外: h -> ../outside"},
      {"device node", R"([{"name": "x", "data": "x"}, {"name": "mem", "type": "chr"}])",
       "压缩包条目类型不受支持 (只允许文件、目录和链接): mem"},
      {"write through a link",
       R"([{"name": "d", "type": "dir"}, {"name": "l", "type": "symlink", "target": "d"},
           {"name": "l/file", "data": "x"}])",
       "解压 l/file 失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Error err = Install(Archive("bad.tar.gz", c.entries));
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
    EXPECT_FALSE(Exists(prefix_));
    EXPECT_FALSE(Exists(outside));
    // unpackInto creates opt before it extracts, so its absence shows that Litter removed the
    // staging folder and then the parent.
    EXPECT_FALSE(Exists(tmp_ / "opt")) << "a parent folder made for the prefix is left";
    // Every case uses the same file name, so the old archive goes before the next is built.
    unlink((tmp_ / "bad.tar.gz").c_str());
  }
}

// Set-ID, sticky and group/other write bits must go, while the remaining bits stay as the archive
// has them.
TEST_F(BinaryInstallTest, PermissionsAreMadeSafeForEveryone) {
  // The archive claims our own owner and group: the very case in which
  // restoring its bits would give a set-user-ID program of ours.
  const std::string owner = R"("uid": )" + std::to_string(geteuid()) + R"(, "gid": )" +
                            std::to_string(getegid());
  // Decimal again: 2541 is 04755, 1517 is 02755, 448 is 0700, 511 is 0777, 438 is 0666, 1023 is
  // 01777 and 1528 is 02770.
  const std::string entries = R"([
    {"name": "bin/su", "data": "x", "mode": 2541, )" + owner + R"(},
    {"name": "bin/sg", "data": "x", "mode": 1517, )" + owner + R"(},
    {"name": "bin/private", "data": "x", "mode": 448},
    {"name": "lib/libx.so", "data": "x", "mode": 511},
    {"name": "share", "type": "dir", "mode": 511},
    {"name": "share/doc.txt", "data": "x", "mode": 438},
    {"name": "tmp", "type": "dir", "mode": 1023, )" + owner + R"(},
    {"name": "etc", "type": "dir", "mode": 1528, )" + owner + R"(}])";
  // For etc, 02770 loses the set-group-ID bit and group write: 0770 & ~0022 is 0750.
  const std::vector<std::pair<std::string, mode_t>> want = {
      {"bin/su", 0755},        // from 04755
      {"bin/sg", 0755},        // from 02755
      {"bin/private", 0700},   // left as it was
      {"lib/libx.so", 0755},   // from 0777
      {"share", 0755},         // from 0777
      {"share/doc.txt", 0644}, // from 0666
      {"tmp", 0755},           // from 01777
      {"etc", 0750},           // from 02770
  };
  for (const std::string file : {"modes.tar.gz", "modes.zip"}) {
    SCOPED_TRACE(file);
    const Error err = Install(Archive(file, entries));
    ASSERT_FALSE(err) << err.message();
    for (const auto& [rel, mode] : want) {
      struct stat st;
      ASSERT_EQ(lstat((prefix_ + "/" + rel).c_str(), &st), 0) << rel;
      // The mask 07777 keeps the special bits in the comparison; with 0777 a surviving 04755 would
      // pass as 0755.
      EXPECT_EQ(st.st_mode & 07777, mode) << rel;
    }
    ASSERT_FALSE(RemoveAll(prefix_));
  }
}

// The prefix already holds a file, so force is needed to get as far as the archive. The refusal
// must then come before the old tree is moved aside.
TEST_F(BinaryInstallTest, ArchiveWithoutFilesChangesNothing) {
  WriteFile(prefix_ + "/old.txt", "old");
  struct Case {
    std::string file;
    std::string entries;
  };
  const std::vector<Case> cases = {
      {"empty.tar.gz", "[]"},
      {"empty.zip", "[]"},
      {"top.tar.gz", R"([{"name": "pkg-1.0", "type": "dir"}])"},
      {"folders.zip",
       R"([{"name": "pkg-1.0/bin", "type": "dir"}, {"name": "share", "type": "dir"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string archive = Archive(c.file, c.entries);
    const Error err = Install(archive, /*force=*/true);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("压缩包中没有任何文件: " + archive), std::string::npos)
        << err.message();
    EXPECT_EQ(ListDir(prefix_), "old.txt");
    EXPECT_EQ(ListDir(tmp_ / "opt"), "app");
  }
}

// Cuts each archive in half and expects the library's reason in the message, not the text for an
// unknown error.
TEST_F(BinaryInstallTest, DamagedArchivesSayWhy) {
  std::string big;
  // The numbers run 0, 7919, 5831 and so on, varied enough that compression cannot shrink the data
  // to almost nothing. The cut at half the size then falls within the data of pkg/a.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + " ";
  const std::string json =
      R"([{"name": "pkg/a", "data": ")" + big + R"("}, {"name": "pkg/b", "data": "b"}])";
  struct Case {
    std::string file;
    std::string want;  // libarchive's own words
  };
  const std::vector<Case> cases = {
      {"cut.tar", "Truncated input file"},
      {"cut.tar.gz", "truncated gzip input"},
      {"cut.tar.xz", "Lzma library error"},
      {"cut.zip", "Truncated input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string archive = Archive(c.file, json);
    struct stat st;
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    ASSERT_EQ(truncate(archive.c_str(), st.st_size / 2), 0);
    const Error err = Install(archive);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().find("未知错误"), std::string::npos) << err.message();
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
    EXPECT_FALSE(Exists(tmp_ / "opt"));
  }
}

// Without force a filled prefix is refused and left alone; with force it is replaced as a whole,
// so old.txt is gone and not merged with the new tree.
TEST_F(BinaryInstallTest, ExistingPrefixNeedsForce) {
  WriteFile(prefix_ + "/old.txt", "old");
  const std::string archive = Archive("new.tar.gz", R"([{"name": "pkg/new.txt", "data": "new"}])");

  Error err = Install(archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "安装路径已存在: " + prefix_ + " (使用 --force 覆盖)");
  EXPECT_EQ(ListDir(prefix_), "old.txt");

  err = Install(archive, /*force=*/true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ListDir(prefix_), "new.txt");
  EXPECT_EQ(ListDir(tmp_ / "opt"), "app");

  // An empty folder is no installation to protect.
  const std::string empty = tmp_ / "opt/empty";
  // WriteFile above has already made opt, so a single mkdir is enough.
  mkdir(empty.c_str(), 0755);
  InstallContext ctx;
  err = InstallFromBinary("app", archive, empty, &ctx);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ListDir(empty), "new.txt");
}

// Extraction goes to the staging folder, and the old prefix is renamed only after it has
// succeeded. A failure at the last entry therefore cannot touch old.txt.
TEST_F(BinaryInstallTest, FailurePartWayKeepsTheOldPrefix) {
  WriteFile(prefix_ + "/old.txt", "old");
  // The first entries unpack; the last one is refused while writing.
  const std::string archive = Archive("broken.tar.gz", R"([
    {"name": "a.txt", "data": "a"}, {"name": "d", "type": "dir"},
    {"name": "l", "type": "symlink", "target": "d"}, {"name": "l/file", "data": "x"}])");
  const Error err = Install(archive, /*force=*/true);
  ASSERT_TRUE(err);
  EXPECT_EQ(ListDir(prefix_), "old.txt");
  EXPECT_EQ(ReadFile(prefix_ + "/old.txt"), "old");
  EXPECT_EQ(ListDir(tmp_ / "opt"), "app");

  // A damaged archive is refused the same way.
  WriteFile(tmp_ / "junk.tar.gz", "not an archive");
  // Force is set so that the error comes from the archive and not from the filled prefix.
  EXPECT_TRUE(Install(tmp_ / "junk.tar.gz", true));
  EXPECT_EQ(ListDir(prefix_), "old.txt");
  EXPECT_EQ(ListDir(tmp_ / "opt"), "app");
}

// The signal is raised before the install starts, and the install must notice it, report the abort
// and clear up.
TEST_F(BinaryInstallTest, SignalStopsTheUnpackAndClearsUp) {
  // The prefix two levels below a folder that does not exist yet.
  const std::string prefix = tmp_ / "opt/a/app";
  const std::string archive = Archive("a.tar.gz", R"([{"name": "x", "data": "x"}])");
  InstallContext ctx;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The scope has to exist before raise, since with their usual effect these signals would end
    // the test process.
    InterruptScope scope;  // as if the signal came during the unpack
    ASSERT_EQ(raise(sig), 0);
    const Error err = InstallFromBinary("app", archive, prefix, &ctx);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("安装已中止"), std::string::npos) << err.message();
    // Two missing parents, opt and opt/a, make the order of removal matter: rmdir on opt fails
    // while opt/a is still in it.
    EXPECT_FALSE(Exists(tmp_ / "opt")) << "staging folder and created parents are gone";
  }

  // The same abort over an existing installation: the prefix and its parent were there before, so
  // both must stay.
  WriteFile(prefix_ + "/old.txt", "old");
  ctx.Force = true;
  InterruptScope scope;
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(InstallFromBinary("app", archive, prefix_, &ctx));
  EXPECT_EQ(ListDir(prefix_), "old.txt");
  EXPECT_EQ(ListDir(tmp_ / "opt"), "app");
}

TEST_F(BinaryInstallTest, StagingLeftByDeadRunsIsRemoved) {
  // A pid that is surely gone: a child that has been waited for.
  const pid_t dead = fork();
  // _exit ends the child at once, without running the exit handlers it inherited from the test
  // program.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  // Until it is waited for, a dead child remains as a zombie and kill(pid, 0) still succeeds, so
  // its folder would count as that of a live run.
  waitpid(dead, nullptr, 0);
  const std::string opt = tmp_ / "opt";
  const std::string stale = ".app.talvex-staging-" + std::to_string(dead) + "-abc123";
  // The parent process is surely alive and is not this process, whose own pid the cleanup skips by
  // a separate comparison.
  const std::string live = ".app.talvex-staging-" + std::to_string(getppid()) + "-def456";
  // A dead pid but another prefix: the name does not begin with .app.talvex-staging-, so it must
  // be kept.
  const std::string other = ".other.talvex-staging-" + std::to_string(dead) + "-ghi789";
  WriteFile(opt + "/" + stale + "/tree/big", "x");
  WriteFile(opt + "/" + live + "/tree/big", "x");
  WriteFile(opt + "/" + other + "/tree/big", "x");

  const Error err = Install(Archive("a.tar.gz", R"([{"name": "x", "data": "x"}])"));
  ASSERT_FALSE(err) << err.message();
  // Names starting with a dot sort before app, which gives this order.
  EXPECT_EQ(ListDir(opt), live + " " + other + " app")
      << "only the same prefix's folders of runs that are gone";
}

// Bad inputs have to be reported before any folder is made.
TEST_F(BinaryInstallTest, DryRunAndBadInputs) {
  const std::string archive = Archive("a.tar.gz", R"([{"name": "x", "data": "x"}])");
  InstallContext dry;
  dry.DryRun = true;
  EXPECT_FALSE(InstallFromBinary("app", archive, prefix_, &dry));
  // A dry run returns before the paths are checked, so even empty ones succeed.
  EXPECT_FALSE(InstallFromBinary("app", "", "", &dry));
  EXPECT_FALSE(Exists(tmp_ / "opt"));

  InstallContext ctx;
  EXPECT_EQ(InstallFromBinary("app", "", prefix_, &ctx).message(),
            "未指定二进制压缩包路径 (--bin-path)");
  EXPECT_EQ(InstallFromBinary("app", tmp_ / "none.tar.gz", prefix_, &ctx).message(),
            "读取压缩包 " + (tmp_ / "none.tar.gz") + " 失败: no such file or directory");
  // A folder passes stat and is turned down by the check for a regular file.
  EXPECT_EQ(InstallFromBinary("app", tmp_.path(), prefix_, &ctx).message(),
            "不是压缩包文件: " + tmp_.path());
  EXPECT_FALSE(Exists(tmp_ / "opt"));
}

}  // namespace
}  // namespace talvex::soft
