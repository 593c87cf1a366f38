/*
 * Runs list, show, verify and remove against a real install, a database row and files in scratch
 * folders. The tests damage one part at a time, such as the tree, the manifest, the modulefile or
 * the lock, and check both the message and what is left on disk and in the row. Several go through
 * a full cycle of failure, repair and second try, so the order of steps within a test matters.
 */
#include "soft/installs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "soft/manifest.h"
#include "soft/record_files.h"
#include "soft/record_fixture.h"
#include "soft/tree.h"
#include "testing/database.h"
#include "util/command_exists.h"
#include "util/fs.h"

namespace talvex::soft {
namespace {

using ::testing::HasSubstr;
using testing::Exists;
using testing::ListDir;
using testing::ReadFile;
using testing::WriteFile;

// Each test starts with app installed from a source folder, so the row, manifest, log and
// modulefile it works on were written by the installer. The skip comes first in SetUp's own checks
// because a source install cannot be made here without make.
class InstallsTest : public testing::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    if (!util::CommandExists("make")) GTEST_SKIP() << "make is not installed";
    const Error err = Install(Request("source", SourceFolder("src", "x")));
    ASSERT_FALSE(err) << err.message();
  }
  std::string ManifestFile() const { return options_.paths.manifest_dir + "/app.manifest"; }
};

TEST_F(InstallsTest, ListAndShow) {
  // This second install has neither a version nor a modulefile, which is why its line below is
  // "zlib||" with two empty fields.
  InstallRequest other = Request("source", SourceFolder("other", "y"), "");
  other.name = "zlib";
  ctx_.NoModule = true;
  ASSERT_FALSE(Install(other));

  Result<std::vector<InstallListing>> list = ListInstalls(*conn_);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const InstallListing& app = (*list)[0];
  EXPECT_EQ(app.name + "|" + app.version + "|" + app.method + "|" + app.prefix + "|" + app.modulefile,
            "app|1.0|source|" + Prefix() + "|" + Modulefile());
  EXPECT_EQ(app.installed, Row("install_date"));
  EXPECT_EQ((*list)[1].name + "|" + (*list)[1].version + "|" + (*list)[1].modulefile, "zlib||");

  Result<InstallDetails> show = ShowInstall(*conn_, options_.paths, "app");
  ASSERT_TRUE(show) << show.error().message();
  EXPECT_EQ(show->record.make_install_params, std::optional<std::string>(R"(["install","PREFIX=)" + Prefix() + R"(","prefix=)" + Prefix() + R"("])"));
  EXPECT_EQ(show->manifest_path, ManifestFile());
  EXPECT_EQ(show->build_log, options_.paths.manifest_dir + "/app.log");
  ASSERT_TRUE(show->summary);
  EXPECT_EQ(show->summary->files, 2u);  // bin/app, lib/libapp.txt
  EXPECT_EQ(show->summary->dirs, 3u);   // ., bin, lib

  EXPECT_EQ(ShowInstall(*conn_, options_.paths, "nope").error().message(), "未找到已安装的软件: nope");
}

TEST_F(InstallsTest, VerifyFindsWhatChanged) {
  // One change of each kind: other content, an extra file and a missing one. The rewritten file is
  // given mode 0755, and the expected line names only size and content.
  WriteFile(Prefix() + "/bin/app", "tampered", 0755);
  WriteFile(Prefix() + "/lib/extra", "");
  ASSERT_EQ(unlink((Prefix() + "/lib/libapp.txt").c_str()), 0);
  // The modulefile lies outside the prefix, so its loss shows in modulefile_missing and not among
  // the differences.
  ASSERT_EQ(unlink(Modulefile().c_str()), 0);
  Result<VerifyReport> r = VerifyInstall(*conn_, options_.paths, "app");
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> lines;
  for (const Difference& d : r->differences) lines.push_back(FormatDifference(d));
  EXPECT_EQ(lines, (std::vector<std::string>{"已修改 (大小, 内容): bin/app", "多余: lib/extra",
                                             "缺失: lib/libapp.txt"}));
  EXPECT_TRUE(r->modulefile_missing);
  EXPECT_FALSE(r->clean());
}

TEST_F(InstallsTest, ManifestThatIsNotTheRowsIsAnError) {
  struct Case {
    std::string label;
    std::string manifest;  // written over the real one; "" removes it
    std::string want;
  };
  const std::string real = ReadFile(ManifestFile());
  // The first text is a well-formed manifest, so what refuses it is that it does not match the
  // row, not its syntax.
  const std::vector<Case> cases = {
      {"another install's", "talvex-manifest 1\nd 0755 - - .\n",
       "安装清单与数据库记录不符: app (清单 " + ManifestFile() + " 不是该记录安装时写下的)"},
      {"missing", "", "读取安装清单失败: open " + ManifestFile() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.manifest.empty()) {
      ASSERT_EQ(unlink(ManifestFile().c_str()), 0);
    } else {
      WriteFile(ManifestFile(), c.manifest);
    }
    EXPECT_EQ(VerifyInstall(*conn_, options_.paths, "app").error().message(), c.want);
    Result<std::vector<VerifyReport>> all = VerifyAllInstalls(*conn_, options_.paths);
    // The call itself succeeds although its one record cannot be checked; the reason is carried in
    // that record's `error`.
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].error, c.want);
    // Nothing is removed on the word of a manifest that is not the row's.
    EXPECT_EQ(RemoveInstall(*conn_, "app", options_).error().message(), c.want);
    EXPECT_TRUE(Exists(Prefix() + "/bin/app"));
    EXPECT_EQ(Row("name"), "app");
    // Puts the real manifest back, so that the next case starts from a sound install.
    WriteFile(ManifestFile(), real);
  }
}

TEST_F(InstallsTest, RemoveTakesExactlyTheManifest) {
  // This file is not in the manifest, so it must survive. It keeps lib from being empty, and lib
  // in turn keeps the prefix, which is why kept_dirs lists "lib" before ".", while bin goes.
  WriteFile(Prefix() + "/lib/mine", "an administrator's file");
  Result<RemoveOutcome> r = RemoveInstall(*conn_, "app", options_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ListDir(Prefix()), "lib");
  EXPECT_EQ(ListDir(Prefix() + "/lib"), "mine");
  EXPECT_EQ(r->files.kept_dirs, (std::vector<std::string>{"lib", "."}));
  EXPECT_EQ(r->modulefile, Modulefile());
  EXPECT_FALSE(Exists(Modulefile()));
  // 1.0 was the only version, so the folder that held its modulefile goes as well.
  EXPECT_FALSE(Exists(ctx_.ModuleRoot + "/app"));
  EXPECT_EQ(Row("name"), "<no row>");
  EXPECT_EQ(Leftovers(), "records: ; modules: ");
  EXPECT_EQ(RemoveInstall(*conn_, "app", options_).error().message(), "未找到已安装的软件: app");

  // Without foreign files nothing of the default layout stays, not even
  // the folder of the name's versions.
  ASSERT_FALSE(RemoveAll(options_.paths.software_root + "/app"));
  ASSERT_FALSE(Install(Request("source", SourceFolder("src2", "x"))));
  ASSERT_TRUE(RemoveInstall(*conn_, "app", options_));
  // Only the folder of the name is removed along with the version; the shared root stays even when
  // it is empty.
  EXPECT_TRUE(Exists(options_.paths.software_root));
  EXPECT_EQ(ListDir(options_.paths.software_root), "");
}

TEST_F(InstallsTest, RemoveStoppedPartWayIsFinishedByASecondOne) {
  // Stopped at "modulefile", the files are gone but modulefile and row remain. Stopped at
  // "database", only the row and the record's own files remain.
  for (const std::string step : {"modulefile", "database"}) {
    SCOPED_TRACE(step);
    options_.fault = [&](std::string_view at) { return at == step ? Error("crash") : Error(); };
    EXPECT_EQ(RemoveInstall(*conn_, "app", options_).error().message(), "crash");
    // The record stays, and verify says what is gone.
    EXPECT_EQ(Row("name"), "app");
    // The prefix no longer exists at this point, and verify must still give a report of
    // differences, not an error.
    Result<VerifyReport> v = VerifyInstall(*conn_, options_.paths, "app");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_FALSE(v->clean());
    EXPECT_FALSE(Exists(Prefix()));
    options_.fault = nullptr;
    // The manifest's entries are already gone, and that must not count as a failure to delete
    // them, or the row could never be removed.
    Result<RemoveOutcome> r = RemoveInstall(*conn_, "app", options_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(Row("name"), "<no row>");
    EXPECT_FALSE(Exists(Modulefile()));
    // Gives the next step a fresh install to work on.
    ASSERT_FALSE(Install(Request("source", SourceFolder("again-" + step, "x"))));
  }
}

TEST_F(InstallsTest, RemoveLeavesWhatItCannotTrust) {
  // A link put where a folder of the install was: nothing through it is
  // touched, and the record stays for another try.
  const std::string outside = tmp_ / "outside";
  // The file has the same name as one of the install's, so a removal that followed the link would
  // delete it.
  WriteFile(outside + "/libapp.txt", "not the install's");
  ASSERT_FALSE(RemoveAll(Prefix() + "/lib"));
  ASSERT_EQ(symlink(outside.c_str(), (Prefix() + "/lib").c_str()), 0);
  Result<RemoveOutcome> r = RemoveInstall(*conn_, "app", options_);
  ASSERT_FALSE(r);
  // The two are lib, which is now a link, and lib/libapp.txt, which can be reached only through
  // it. bin and bin/app are not affected.
  EXPECT_THAT(r.error().message(), HasSubstr("app 有 2 个文件未能删除, 记录和模块文件保留:"));
  EXPECT_EQ(ReadFile(outside + "/libapp.txt"), "not the install's");
  EXPECT_EQ(Row("name"), "app");
  // The failure returns before the modulefile step.
  EXPECT_TRUE(Exists(Modulefile()));
}

TEST_F(InstallsTest, RunThatEndedAfterItsCommitIsFinished) {
  // As a run leaves it when it ends between the commit and putting its
  // files in place: the row names the pending manifest.
  const std::string manifest = ReadFile(ManifestFile());
  const std::string module = ReadFile(Modulefile());
  ASSERT_EQ(rename(ManifestFile().c_str(), PendingPath(ManifestFile()).c_str()), 0);
  ASSERT_EQ(rename(Modulefile().c_str(), PendingPath(Modulefile()).c_str()), 0);
  WriteFile(ManifestFile(), "talvex-manifest 1\nd 0755 - - .\n");  // the replaced install's

  // Verify is what finishes the run here: the pending manifest matches the row, so it replaces the
  // stale one, and the pending modulefile is put in place too.
  Result<VerifyReport> v = VerifyInstall(*conn_, options_.paths, "app");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(v->clean());
  EXPECT_EQ(ReadFile(ManifestFile()), manifest);
  EXPECT_EQ(ReadFile(Modulefile()), module);
  EXPECT_FALSE(Exists(PendingPath(ManifestFile())));

  // A run that ended before its commit: its pending files go.
  WriteFile(PendingPath(ManifestFile()), "talvex-manifest 1\nd 0755 - - .\n");
  // This pending manifest does not match the row, so it is dropped and the one in place stays as
  // it was.
  v = VerifyInstall(*conn_, options_.paths, "app");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->clean());
  EXPECT_FALSE(Exists(PendingPath(ManifestFile())));
  EXPECT_EQ(ReadFile(ManifestFile()), manifest);
}

TEST_F(InstallsTest, SecondRunOnTheNameIsRefused) {
  // The test's own process holds the lock, and a second attempt from the same process must be
  // refused all the same.
  Result<NameLock> held = NameLock::Acquire(options_.paths, "app");
  ASSERT_TRUE(held);
  const std::string busy = "另一个 talvex 进程正在安装或删除 app, 请稍后再试";
  EXPECT_EQ(RemoveInstall(*conn_, "app", options_).error().message(), busy);
  // Force does not get past a held lock either.
  ctx_.Force = true;
  EXPECT_EQ(Install(Request("source", SourceFolder("src2", "x"))).message(), busy);
}

}  // namespace
}  // namespace talvex::soft
