#include "templating/apply.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace talvex::templating {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Captured {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  ~Captured() {
    std::fclose(f);
    free(buf);
  }
  std::string Text() {
    std::fflush(f);
    return std::string(buf, size);
  }
};

RenderedStep fileStep(std::string path, std::string content, size_t number = 1) {
  return {"file", std::move(path), std::move(content), {}, {}, number};
}

class ApplyTest : public ::testing::Test {
 protected:
  Error apply(std::vector<RenderedStep> steps, ApplyOptions o = {}) {
    o.out = out_.f;
    return ApplyFiles(steps, dir_.path(), "t", "post", o);
  }
  talvex::test::ScratchDir dir_;
  Captured out_;
};

// A dry run says, file by file, what a render would do and touches nothing;
// --diff shows the change in the form of diff -u.
TEST_F(ApplyTest, DryRunAndDiff) {
  dir_.Write("same", "same\n");
  dir_.Write("old", "a\nb\n");
  const std::vector<RenderedStep> steps = {fileStep("new", "n\n"), fileStep("same", "same\n", 2),
                                           fileStep("old", "a\nc\n", 3), {"script", "", "x", {}, {}, 4}};
  ApplyOptions o;
  o.dry_run = true;
  o.diff = true;
  ASSERT_FALSE(apply(steps, o));
  const std::string text = out_.Text();
  EXPECT_TRUE(text.starts_with("将创建 " + (dir_ / "new") + "\n--- /dev/null\n+++ " + (dir_ / "new") + "\t(rendered)\n@@ -0,0 +1 @@\n+n\n"
                               "无变化 " + (dir_ / "same") + "\n将修改 " + (dir_ / "old") + "\n--- " + (dir_ / "old") + "\t"))
      << text;
  EXPECT_TRUE(text.ends_with("@@ -1,2 +1,2 @@\n a\n-b\n+c\n")) << text;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
  EXPECT_EQ(readAll(dir_ / "old"), "a\nb\n");
}

// A file whose content stays is not written again: same inode, mode and time.
TEST_F(ApplyTest, UnchangedIsNotRewritten) {
  const std::string same = dir_.Write("same", "same\n", 0600);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, same.c_str(), past, 0), 0);
  struct stat before;
  ASSERT_EQ(stat(same.c_str(), &before), 0);
  ASSERT_FALSE(apply({fileStep("same", "same\n"), fileStep("other", "o\n", 2)}));
  struct stat after;
  ASSERT_EQ(stat(same.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(readAll(dir_ / "other"), "o\n");
  EXPECT_EQ(out_.Text(), "") << "without --dry-run and --diff nothing is printed";
}

// A block replaces its own lines and keeps every other byte; a file where
// the markers cannot be placed is left as it is, and so are the files of
// the steps before it.
TEST_F(ApplyTest, Blocks) {
  const std::string hosts = dir_.Write("hosts", "127.0.0.1 localhost\n# BEGIN talvex t/post/2\nold\n# END talvex t/post/2\n10.9.9.9 printer");
  ASSERT_FALSE(apply({{"block", "hosts", "new 1\nnew 2\n", {}, {}, 2}}));
  EXPECT_EQ(readAll(hosts), "127.0.0.1 localhost\n# BEGIN talvex t/post/2\nnew 1\nnew 2\n# END talvex t/post/2\n10.9.9.9 printer");

  const std::string twice = dir_.Write("twice", "# BEGIN mine\n# END mine\n# BEGIN mine\n# END mine\n");
  const std::string once = dir_.Write("once", "x\n# BEGIN mine\n");
  for (const std::string& file : {twice, once}) {
    const std::string before = readAll(file);
    Error e = apply({fileStep("first", "1\n"), {"block", std::filesystem::path(file).filename(), "b\n", {}, "mine", 2}});
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with("阶段 post 第 2 步: ")) << e.message();
    EXPECT_NE(e.message().find(file), std::string::npos) << e.message();
    EXPECT_EQ(readAll(file), before);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "first"));
  }
}

// A block already in place, to its final line break, leaves its file as it
// is (same inode and time; a preview says so, and no check runs); a block
// that differs in a line or a line break rewrites it.
TEST_F(ApplyTest, BlockInPlaceIsNotRewritten) {
  const std::string text = "127.0.0.1 localhost\n# BEGIN mine\nn1\nn2\n# END mine\n10.9.9.9 printer\n";
  struct Case {
    std::string name, content;
    bool same;
  };
  const std::vector<Case> cases = {
      {"the same lines", "n1\nn2\n", true},
      {"the content's missing line break", "n1\nn2", true},
      {"a line fewer", "n1\n", false},
      {"one more line break", "n1\nn2\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hosts = dir_.Write("hosts", text);
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, hosts.c_str(), past, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(hosts.c_str(), &before), 0);
    RenderedStep step{"block", "hosts", c.content, "false %s", "mine", 1};

    Captured preview;
    ApplyOptions o;
    o.dry_run = true;
    o.out = preview.f;
    std::vector<RenderedStep> steps = {step};
    ASSERT_FALSE(ApplyFiles(steps, dir_.path(), "t", "post", o));
    EXPECT_EQ(preview.Text(), (c.same ? "无变化 " : "将修改 ") + hosts + "\n");

    Error e = apply({step});
    struct stat after;
    ASSERT_EQ(stat(hosts.c_str(), &after), 0);
    EXPECT_EQ(!e, c.same) << "the check refuses every new content";
    if (c.same) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    }
    EXPECT_EQ(readAll(hosts), text);
  }
}

// A check that refuses the new content leaves the target as it was and
// says why in the checker's words; a checker that is not there is named.
TEST_F(ApplyTest, Validate) {
  const std::string conf = dir_.Write("conf", "good\n");
  RenderedStep step = fileStep("conf", "bad\n");
  step.Validate = "sh -c 'grep -q good \"$1\" || { echo \"$1: not good\"; exit 1; }' check %s";
  Error e = apply({step});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("阶段 post 第 1 步: 文件 " + conf + " 未改动: ")) << e.message();
  EXPECT_NE(e.message().find(": not good"), std::string::npos) << e.message();
  EXPECT_EQ(readAll(conf), "good\n");

  step.Content = "good too\n";
  ASSERT_FALSE(apply({step}));
  EXPECT_EQ(readAll(conf), "good too\n");

  step.Content = "x\n";
  step.Validate = "talvex-no-such-checker -f %s";
  e = apply({step});
  EXPECT_EQ(e.message(), "阶段 post 第 1 步: 文件 " + conf + " 未改动: 校验程序未安装: talvex-no-such-checker");
  EXPECT_EQ(readAll(conf), "good too\n");
}

// The old content of what changes is kept, with its mode; what stays the
// same is not.
TEST_F(ApplyTest, Backup) {
  dir_.Write("a", "old a\n", 0640);
  dir_.Write("b", "same\n");
  RenderBackup backup(dir_ / "backups");
  ApplyOptions o;
  o.backup = &backup;
  ASSERT_FALSE(apply({fileStep("a", "new a\n"), fileStep("b", "same\n", 2), fileStep("c", "c\n", 3)}, o));
  ASSERT_FALSE(backup.folder().empty());
  EXPECT_EQ(readAll(backup.folder() + (dir_ / "a")), "old a\n");
  struct stat st;
  ASSERT_EQ(stat((backup.folder() + (dir_ / "a")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(backup.folder() + (dir_ / "b")));
  EXPECT_FALSE(std::filesystem::exists(backup.folder() + (dir_ / "c")));
}

}  // namespace
}  // namespace talvex::templating
