/*
 * Builds small source trees in a scratch folder, runs CopyTree on them and compares the result
 * through lstat, directory listings and file contents. One test covers what a copy keeps (names,
 * contents, links, modification times, permission bits) and the other what it leaves out or
 * refuses. The destination folder is created before each CopyTree call, and an Error that tests
 * false means success.
 */
#include "soft/tree.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "soft/test_support.h"
#include "testing/scratch_dir.h"

namespace talvex::soft {
namespace {

using testing::Exists;
using testing::ListDir;
using testing::ReadFile;
using test::ScratchDir;
using testing::WriteFile;

struct stat Lstat(const std::string& path) {
  struct stat st {};
  // EXPECT because a fatal ASSERT needs a function that returns void.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

void SetTime(const std::string& path, time_t sec, long nsec) {
  // One value for both access and modification time; the call does not follow a link but stamps
  // the link itself.
  const struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(CopyTreeTest, CopiesFilesFoldersLinksModesAndTimes) {
  ScratchDir tmp;
  const std::string src = tmp / "src";
  WriteFile(src + "/configure", "#!/bin/sh\n", 0755);
  WriteFile(src + "/Makefile.in", "all:\n", 0644);
  WriteFile(src + "/bin/suid", "x", 04755);
  WriteFile(src + "/private/key", "k", 0600);
  ASSERT_EQ(chmod((src + "/private").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../configure", (src + "/bin/link").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (src + "/outside").c_str()), 0);
  // Generated files newer than their sources: make must see the same order.
  SetTime(src + "/Makefile.in", 1000000000, 123456789);
  SetTime(src + "/configure", 1000000001, 5);
  // Stamped after its entries exist, since adding one to a folder changes the folder's mtime; a
  // copy has to fill bin before setting its time for the same reason.
  SetTime(src + "/bin", 1000000002, 0);
  const std::string dest = tmp / "dest";
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);

  const Error copied = CopyTree(src, dest);
  ASSERT_FALSE(copied) << copied.message();
  EXPECT_EQ(ListDir(dest), "Makefile.in bin configure outside private");
  EXPECT_EQ(ReadFile(dest + "/private/key"), "k");
  struct Want {
    std::string rel;
    mode_t mode;
  };
  for (const Want& w : std::vector<Want>{{"configure", 0755}, {"Makefile.in", 0644},
                                         {"bin/suid", 0755}, {"private", 0700},
                                         {"private/key", 0600}}) {
    // The 07777 mask keeps the setuid, setgid and sticky bits in the comparison: bin/suid is
    // created as 04755 and must arrive as 0755, which a 0777 mask could not tell apart.
    EXPECT_EQ(Lstat(dest + "/" + w.rel).st_mode & 07777, w.mode) << w.rel;
  }
  for (const std::string rel : {"Makefile.in", "configure", "bin"}) {
    const struct stat a = Lstat(src + "/" + rel);
    const struct stat b = Lstat(dest + "/" + rel);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << rel;
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << rel;
  }
  EXPECT_TRUE(S_ISLNK(Lstat(dest + "/bin/link").st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(dest + "/outside").st_mode)) << "links are copied, not followed";
}

TEST(CopyTreeTest, SkipsItselfAndRefusesOtherKinds) {
  ScratchDir tmp;
  // The build folder inside the source folder (TMPDIR below --src-path).
  WriteFile(tmp / "a.c", "int x;");
  const std::string dest = tmp / "build";
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  // dest lies inside the folder being copied, so a.c must be the only entry: no build/build.
  const Error copied = CopyTree(tmp.path(), dest);
  ASSERT_FALSE(copied) << copied.message();
  EXPECT_EQ(ListDir(dest), "a.c");

  const std::string src = tmp / "fifo-src";
  WriteFile(src + "/ok", "x");
  ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0644), 0);
  const std::string dest2 = tmp / "dest2";
  ASSERT_EQ(mkdir(dest2.c_str(), 0700), 0);
  const Error err = CopyTree(src, dest2);
  EXPECT_EQ(err.message(), "源码目录中有不支持的文件类型 (只允许文件、目录和链接): " + src + "/pipe");
  EXPECT_FALSE(Exists(dest2 + "/pipe"));
}

}  // namespace
}  // namespace talvex::soft
