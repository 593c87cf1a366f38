#include "util/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace talvex::util {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talvex-fs-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Nothing but the named entries remains in the folder (no temporary files).
  size_t Entries() {
    return static_cast<size_t>(std::distance(stdfs::directory_iterator(dir_), {}));
  }

  std::string dir_;
};

TEST_F(FsTest, WriteFileAtomicModesAndLinks) {
  const std::string file = dir_ + "/a.yaml";
  const mode_t old_mask = umask(022);
  ASSERT_FALSE(WriteFileAtomic(file, "one\n", 0600));
  EXPECT_EQ(*ReadFile(file), "one\n");
  EXPECT_EQ(Mode(file), 0600u);

  // An existing file keeps its bits.
  chmod(file.c_str(), 0640);
  ASSERT_FALSE(WriteFileAtomic(file, "two\n", 0600));
  EXPECT_EQ(*ReadFile(file), "two\n");
  EXPECT_EQ(Mode(file), 0640u);

  // A link keeps being a link; the file it leads to is replaced.
  const std::string link = dir_ + "/link.yaml";
  ASSERT_EQ(symlink("a.yaml", link.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(link, "three\n", 0644));
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(*ReadFile(file), "three\n");
  EXPECT_EQ(Entries(), 2u);
  umask(old_mask);
}

TEST_F(FsTest, RelativeLinkInsideALinkedFolder) {
  // srv/sub -> real/deep; real/deep/c.yaml -> ../x.yaml means real/x.yaml.
  ASSERT_FALSE(MakeDirs(dir_ + "/real/deep"));
  ASSERT_EQ(symlink("real/deep", (dir_ + "/sub").c_str()), 0);
  ASSERT_EQ(symlink("../x.yaml", (dir_ + "/real/deep/c.yaml").c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/real/x.yaml", "old", 0644));
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/sub/c.yaml", "new", 0644));
  EXPECT_EQ(*ReadFile(dir_ + "/real/x.yaml"), "new");
  EXPECT_FALSE(stdfs::exists(dir_ + "/x.yaml"));
}

TEST_F(FsTest, ReadFileOfAFifoWithoutWriterDoesNotWait) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = ReadFile(fifo);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "");
}

TEST_F(FsTest, WriteFileAtomicFailuresLeaveNothingBehind) {
  const std::string sub = dir_ + "/sub";
  ASSERT_FALSE(MakeDirs(sub + "/deeper", 0755));
  EXPECT_EQ(Mode(sub), 0755u & ~[] { mode_t m = umask(0); umask(m); return m; }());

  Error e = WriteFileAtomic(sub, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "open " + sub + ": is a directory");
  EXPECT_EQ(Entries(), 1u);

  e = WriteFileAtomic(dir_ + "/missing/x", "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("no such file or directory"), std::string::npos) << e.message();
}

TEST_F(FsTest, MakeDirsThroughAFileFails) {
  const std::string file = dir_ + "/f";
  ASSERT_FALSE(WriteFileAtomic(file, "", 0644));
  Error e = MakeDirs(file + "/x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "mkdir " + file + ": not a directory");
  EXPECT_TRUE(ReadFile(dir_ + "/nope").error().message().starts_with("open " + dir_ + "/nope: "));
}

}  // namespace
}  // namespace talvex::util
