/*
 * Exercises RenderBackup against a real temporary folder: Keep must store a file's earlier content
 * and metadata under the render's own folder, and Prune must delete old render folders and nothing
 * else. Each test on the fixture gets a fresh scratch folder whose backup root does not exist yet,
 * so the first Keep has to create it. A fixed time makes the folder names predictable, and later
 * times are offsets from it.
 */
#include "templating/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvex::templating {
namespace {

using std::chrono::system_clock;

// 2026-03-01 10:22:13.123456 UTC
const system_clock::time_point kWhen = system_clock::time_point(std::chrono::microseconds(1772360533123456));

class BackupTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the template must be a writable array. root_ is only
  // named here and not created: the 0700 check on it depends on Keep making it.
  void SetUp() override {
    char tmpl[] = "/tmp/talvex-backup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/backups";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  // The entries of a folder, sorted, as one line.
  static std::string List(const std::string& path) {
    std::string out;
    FILE* p = popen(("ls -A " + path).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  std::string dir_, root_;
};

TEST(BackupStampTest, FormAndRecognition) {
  EXPECT_EQ(BackupStamp(kWhen), "20260301T102213.123456Z");
  for (const char* ours : {"20260301T102213.123456Z", "19700101T000000.000000Z"}) EXPECT_TRUE(IsBackupStamp(ours));
  // Besides the empty name and "etc", each of these misses the form in one way: no fraction, no
  // final Z, a letter l for the digit 1, a trailing ~, a dash for the T.
  for (const char* other : {"", "20260301T102213Z", "20260301T102213.123456", "2026030lT102213.123456Z",
                            "20260301T102213.123456Z~", "etc", "20260301-102213.123456Z"})
    EXPECT_FALSE(IsBackupStamp(other)) << other;
}

TEST_F(BackupTest, KeepsContentModeAndTimesAtThePath) {
  const struct stat old = [] {
    struct stat st {};
    st.st_mode = S_IFREG | 0640;
    // The process's own ids, so that giving the copy this owner needs no root rights.
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_mtim = {1700000000, 5};
    st.st_atim = {1700000001, 0};
    return st;
  }();
  RenderBackup backup(root_, kWhen);
  EXPECT_EQ(backup.folder(), "");
  ASSERT_FALSE(backup.Keep("/etc/dhcp/dhcpd.conf", "old dhcp\n", old));
  EXPECT_EQ(backup.folder(), root_ + "/20260301T102213.123456Z");
  const std::string kept = backup.folder() + "/etc/dhcp/dhcpd.conf";
  EXPECT_EQ(Slurp(kept), "old dhcp\n");
  const struct stat st = Stat(kept);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  EXPECT_EQ(Stat(root_).st_mode & 07777, 0700u);
  EXPECT_EQ(Stat(backup.folder()).st_mode & 07777, 0700u);

  // A second step writing the same file in the same render: the content
  // from before the render stays.
  ASSERT_FALSE(backup.Keep("/etc/dhcp/dhcpd.conf", "first render output\n", old));
  EXPECT_EQ(Slurp(kept), "old dhcp\n");

  // A path below an output root, given relative and unclean.
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Error e = backup.Keep("out/n1/./etc//hosts", "h\n", old);
  // Back to the old folder before the result is checked: a failed ASSERT returns at once and would
  // leave the process inside a folder that TearDown deletes.
  ASSERT_EQ(chdir(was), 0);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(Slurp(backup.folder() + dir_ + "/out/n1/etc/hosts"), "h\n");
}

TEST_F(BackupTest, RendersInOneMicrosecondGetTheirOwnFolders) {
  struct stat old {};
  old.st_mode = S_IFREG | 0644;
  // Both objects exist before either keeps a file, so the clash over the name ending in 123456Z is
  // settled in Keep, where the second one moves on to 123457Z.
  RenderBackup first(root_, kWhen), second(root_, kWhen);
  ASSERT_FALSE(first.Keep("/etc/hosts", "1\n", old));
  ASSERT_FALSE(second.Keep("/etc/hosts", "2\n", old));
  EXPECT_EQ(first.folder(), root_ + "/20260301T102213.123456Z");
  EXPECT_EQ(second.folder(), root_ + "/20260301T102213.123457Z");
  EXPECT_EQ(Slurp(second.folder() + "/etc/hosts"), "2\n");
}

TEST_F(BackupTest, PruneKeepsTheNewestAndOnlyRemovesOurs) {
  struct stat old {};
  old.st_mode = S_IFREG | 0644;
  // Something outside that a link in an old backup points at.
  ASSERT_EQ(mkdir((dir_ + "/precious").c_str(), 0755), 0);
  std::ofstream(dir_ + "/precious/file") << "keep\n";

  std::vector<std::string> folders;
  for (int i = 0; i < 25; ++i) {
    RenderBackup b(root_, kWhen + std::chrono::seconds(i));
    ASSERT_FALSE(b.Keep("/etc/hosts", "x\n", old));
    folders.push_back(b.folder());
  }
  ASSERT_EQ(symlink((dir_ + "/precious").c_str(), (folders[0] + "/etc/link").c_str()), 0);
  // Not ours: a file named like a folder of ours, a link named like one,
  // and a folder of another name.
  std::ofstream(root_ + "/20000101T000000.000000Z") << "not a folder\n";
  ASSERT_EQ(symlink((dir_ + "/precious").c_str(), (root_ + "/20000102T000000.000000Z").c_str()), 0);
  ASSERT_EQ(mkdir((root_ + "/manual").c_str(), 0755), 0);

  RenderBackup last(root_, kWhen + std::chrono::seconds(30));
  ASSERT_FALSE(last.Prune(20));  // a render that kept nothing
  // 20 of the 25 folders stay: i = 5 to 24 remain and the five oldest, 0 to 4, go. `last` kept
  // nothing, so it has no folder that would take one of the 20 places.
  for (int i = 0; i < 25; ++i) {
    struct stat st;
    EXPECT_EQ(lstat(folders[i].c_str(), &st) == 0, i >= 5) << folders[i];
  }
  EXPECT_EQ(Slurp(dir_ + "/precious/file"), "keep\n");
  // A stamp is 23 characters, so two names with their line breaks make 48, and the year 2000 sorts
  // them ahead of the folders from 2026.
  EXPECT_EQ(List(root_).substr(0, 48), "20000101T000000.000000Z\n20000102T000000.000000Z\n");
  EXPECT_NE(List(root_).find("manual\n"), std::string::npos);

  EXPECT_FALSE(RenderBackup(dir_ + "/none").Prune());  // no root yet: nothing to do
}

TEST_F(BackupTest, FailureNamesTheFile) {
  struct stat old {};
  old.st_mode = S_IFREG | 0644;
  // A regular file at the root makes creating folders below it fail even for root, which a missing
  // permission bit would not do.
  std::ofstream(root_) << "a file where the root belongs\n";
  RenderBackup backup(root_, kWhen);
  Error e = backup.Keep("/etc/hosts", "x\n", old);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("备份 /etc/hosts 失败: ")) << e.message();
}

}  // namespace
}  // namespace talvex::templating
