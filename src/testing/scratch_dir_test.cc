/*
 * Runs the scratch folder against real files, links and permissions, then looks at the disk after
 * its destructor has run. The inner blocks and the order of declarations decide when each folder
 * goes, so moving a declaration changes what is tested.
 */
#include "testing/scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/read_all.h"
#include "testing/scoped.h"

namespace talvex::test {
namespace {

namespace stdfs = std::filesystem;

TEST(ScratchDirTest, RemovesEverythingButWhatLinksPointTo) {
  ScratchDir outside;
  const std::string kept = outside.Write("kept/file", "x");
  std::string path;
  {
    ScratchDir dir("talvex-scratch-test");
    path = dir.path();
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(stdfs::path(path).filename().string().rfind("talvex-scratch-test.", 0), 0u);
    EXPECT_EQ(stdfs::canonical(path).string(), path);
    dir.Write("a/b/c.txt", "c");
    dir.Write("locked/inner/f", "f");
    dir.Write("readonly/f", "f");
    ASSERT_EQ(symlink((outside / "kept").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "kept").c_str(), (dir / "a/link").c_str()), 0);
    // A test that takes its own rights away must not leave the folder behind.
    ASSERT_EQ(chmod((dir / "locked/inner").c_str(), 0), 0);
    // The inner folder is locked first: without search permission on "locked", an ordinary user
    // could no longer reach "locked/inner".
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir / "readonly").c_str(), 0500), 0);
  }
  // symlink_status does not follow a link, so a leftover link at this path would count as
  // existing.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path)));
  EXPECT_EQ(ReadAll(kept), "x");
}

TEST(ScratchDirTest, WriteMakesParentsAndSetsTheMode) {
  // Under this mask a plain creation with 0644 would end up as 0600, so the check below shows that
  // the mode is set explicitly.
  ScopedUmask mask(077);
  ScratchDir dir;
  const std::string file = dir.Write("x/y/z.conf", "line\n", 0644);
  EXPECT_EQ(file, dir.path() + "/x/y/z.conf");
  EXPECT_EQ(file, dir / "x/y/z.conf");
  EXPECT_EQ(ReadAll(file), "line\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Written again: replaced, not appended to.
  dir.Write("x/y/z.conf", "2", 0600);
  EXPECT_EQ(ReadAll(file), "2");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ScratchDirTest, FollowsTMPDIR) {
  ScratchDir base;
  // Destroyed in reverse order: inner is removed, TMPDIR comes back, then base goes.
  ScopedEnv tmpdir("TMPDIR", base.path());
  ScratchDir inner;
  EXPECT_EQ(stdfs::path(inner.path()).parent_path().string(), base.path());
}

}  // namespace
}  // namespace talvex::test
