#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "templating/output.h"
#include "testing/read_all.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::templating {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class WriteFilesTest : public ::testing::Test {
 protected:
  test::ScopedUmask mask_{022};
  test::ScratchDir scratch_{"talvex-write"};
  const std::string dir_ = scratch_.path();
};

TEST_F(WriteFilesTest, PathRules) {
  struct Case {
    std::string root, path, target;
  };
  const std::vector<Case> cases = {
      {dir_ + "/out", "etc/x.conf", dir_ + "/out/etc/x.conf"},
      {dir_ + "/out/", ".//etc/./y.conf", dir_ + "/out/etc/y.conf"},
      {dir_ + "/out", "../up.conf", dir_ + "/up.conf"},
      {dir_ + "/out", "a/b/../c.conf", dir_ + "/out/a/c.conf"},
      {"", dir_ + "/abs.conf", dir_ + "/abs.conf"},
      // An absolute path is used as it is, not placed under the root.
      {dir_ + "/elsewhere", dir_ + "/abs2.conf", dir_ + "/abs2.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(WriteFiles({{"file", c.path, "data:" + c.path}}, c.root));
    EXPECT_EQ(test::ReadAll(c.target), "data:" + c.path);
    EXPECT_EQ(mode(c.target), 0644u);
  }
  EXPECT_EQ(mode(dir_ + "/out"), 0755u);
  EXPECT_EQ(mode(dir_ + "/out/etc"), 0755u);
  EXPECT_FALSE(exists(dir_ + "/elsewhere"));
}

TEST_F(WriteFilesTest, OnlyFileStepsAreWritten) {
  ASSERT_FALSE(WriteFiles({{"File", "a", "x"}, {"script", "b", "x"}, {"", "c", "x"}, {"file", "d", ""}},
                          dir_));
  EXPECT_FALSE(exists(dir_ + "/a"));
  EXPECT_FALSE(exists(dir_ + "/b"));
  EXPECT_FALSE(exists(dir_ + "/c"));
  EXPECT_TRUE(exists(dir_ + "/d"));
  EXPECT_EQ(test::ReadAll(dir_ + "/d"), "");
}

TEST_F(WriteFilesTest, ReplacesAndKeepsPermission) {
  const std::string path = dir_ + "/keep.conf";
  std::ofstream(path) << "a much longer old content\n";
  chmod(path.c_str(), 0600);
  ASSERT_FALSE(WriteFiles({{"file", "keep.conf", "new"}}, dir_));
  EXPECT_EQ(test::ReadAll(path), "new");
  EXPECT_EQ(mode(path), 0600u);
}

TEST_F(WriteFilesTest, Failures) {
  // An empty path under a root names the root itself, a directory.
  Error e = WriteFiles({{"file", "", "x"}}, dir_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "写入文件 " + dir_ + " 失败: open " + dir_ + ": is a directory");

  // A file where a directory belongs: the system's message, unwrapped.
  std::ofstream(dir_ + "/plain") << "x";
  e = WriteFiles({{"file", "plain/sub/x.conf", "x"}}, dir_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("mkdir " + dir_ + "/plain", 0), 0u) << e.message();

  // The first failure ends the operation; earlier files remain.
  mkdir((dir_ + "/isdir").c_str(), 0755);
  e = WriteFiles({{"file", "one", "1"}, {"file", "isdir", "2"}, {"file", "three", "3"}}, dir_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("写入文件 " + dir_ + "/isdir 失败: ", 0), 0u) << e.message();
  EXPECT_EQ(test::ReadAll(dir_ + "/one"), "1");
  EXPECT_FALSE(exists(dir_ + "/three"));
}

// Long runs are written on several threads: the outcome must still be that
// of writing the files one by one and stopping at the first failure.
TEST_F(WriteFilesTest, LongRunsEndAsOneByOne) {
  auto Steps = [](const std::vector<size_t>& dirs_at) {
    std::vector<RenderedStep> steps;
    for (size_t i = 0; i < 100; ++i) {
      std::string path = "f" + std::to_string(i);
      if (std::find(dirs_at.begin(), dirs_at.end(), i) != dirs_at.end()) path = "isdir" + std::to_string(i);
      if (i == 70) path = "fresh/x";  // a folder that only this step needs
      steps.push_back({"file", path, "data " + std::to_string(i)});
    }
    return steps;
  };
  for (const std::vector<size_t>& dirs_at : std::vector<std::vector<size_t>>{{60}, {60, 40}}) {
    SCOPED_TRACE(dirs_at.size());
    std::system(("rm -rf " + dir_ + "/*").c_str());
    for (size_t at : dirs_at) mkdir((dir_ + "/isdir" + std::to_string(at)).c_str(), 0755);
    const size_t first = *std::min_element(dirs_at.begin(), dirs_at.end());
    Error e = WriteFiles(Steps(dirs_at), dir_);
    ASSERT_TRUE(e);
    const std::string failed = dir_ + "/isdir" + std::to_string(first);
    EXPECT_EQ(e.message(), "写入文件 " + failed + " 失败: open " + failed + ": is a directory");
    for (size_t i = 0; i < 100; ++i) {
      if (i == first || i == 70) continue;
      const std::string path = dir_ + "/f" + std::to_string(i);
      if (i < first) {
        EXPECT_EQ(test::ReadAll(path), "data " + std::to_string(i)) << i;
      } else if (i != 60) {
        EXPECT_FALSE(exists(path)) << i;
      }
    }
    EXPECT_FALSE(exists(dir_ + "/fresh"));
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }

  // Many folders (more than are held open at once), and a target given twice:
  // the later step wins.
  std::vector<RenderedStep> steps;
  for (size_t i = 0; i < 300; ++i)
    steps.push_back({"file", "d" + std::to_string(i % 260) + "/f.conf", "v" + std::to_string(i)});
  steps.push_back({"file", "d7/f.conf", "last"});
  ASSERT_FALSE(WriteFiles(steps, dir_ + "/many"));
  EXPECT_EQ(test::ReadAll(dir_ + "/many/d0/f.conf"), "v260");
  EXPECT_EQ(test::ReadAll(dir_ + "/many/d259/f.conf"), "v259");
  EXPECT_EQ(test::ReadAll(dir_ + "/many/d7/f.conf"), "last");
  EXPECT_EQ(mode(dir_ + "/many/d7/f.conf"), 0644u);
}

// Many groups written together end as if each were written alone: a
// failure ends only its group, after its earlier files and before its later
// ones (and their folders); the groups after it are written.
TEST_F(WriteFilesTest, GroupsFailAlone) {
  constexpr size_t kGroups = 60;
  std::vector<std::vector<RenderedStep>> groups(kGroups);
  for (size_t g = 0; g < kGroups; ++g) {
    const std::string n = "g" + std::to_string(g);
    groups[g] = {{"file", n + "/a", "a" + n},
                 {"script", "", "x"},
                 {"file", n + "/b", "b" + n},
                 {"file", n + "/later/c", "c" + n}};
  }
  // g5 and g40 fail at their second file, g20 at its first folder.
  for (const char* d : {"g5/b", "g40/b"}) std::filesystem::create_directories(dir_ + "/" + d);
  std::ofstream(dir_ + "/g20") << "x";
  std::vector<Error> errors = WriteFileGroups(groups, dir_);
  ASSERT_EQ(errors.size(), kGroups);
  for (size_t g = 0; g < kGroups; ++g) {
    SCOPED_TRACE(g);
    const std::string n = dir_ + "/g" + std::to_string(g);
    if (g == 5 || g == 40) {
      EXPECT_EQ(errors[g].message(), "写入文件 " + n + "/b 失败: open " + n + "/b: is a directory");
      EXPECT_EQ(test::ReadAll(n + "/a"), "ag" + std::to_string(g));
      EXPECT_FALSE(exists(n + "/later"));
    } else if (g == 20) {
      EXPECT_EQ(errors[g].message().rfind("mkdir " + n, 0), 0u) << errors[g].message();
    } else {
      EXPECT_FALSE(errors[g]) << errors[g].message();
      EXPECT_EQ(test::ReadAll(n + "/b"), "bg" + std::to_string(g));
      EXPECT_EQ(test::ReadAll(n + "/later/c"), "cg" + std::to_string(g));
    }
  }
}

// Node after node, each with its own folders, as a render of every node
// writes them: more folders than are held open at once, so several runs
// share the writer threads, with failures in the first run and a later one.
TEST_F(WriteFilesTest, NodesAcrossRuns) {
  constexpr size_t kNodes = 300;
  const std::string root = dir_ + "/nodes";
  std::vector<std::vector<RenderedStep>> groups(kNodes);
  for (size_t g = 0; g < kNodes; ++g) {
    const std::string n = "n" + std::to_string(g);
    groups[g] = {{"file", n + "/etc/a", "a" + n}, {"file", n + "/etc/b", "b" + n}};
  }
  // n10 cannot get its folder; n280's second file is a folder.
  std::filesystem::create_directories(root + "/n10");
  std::ofstream(root + "/n10/etc") << "x";
  std::filesystem::create_directories(root + "/n280/etc/b");
  std::vector<Error> errors = WriteFileGroups(groups, root);
  ASSERT_EQ(errors.size(), kNodes);
  for (size_t g = 0; g < kNodes; ++g) {
    SCOPED_TRACE(g);
    const std::string n = root + "/n" + std::to_string(g);
    if (g == 10) {
      EXPECT_EQ(errors[g].message(), "mkdir " + n + "/etc: not a directory");
      continue;
    }
    if (g == 280) {
      EXPECT_EQ(errors[g].message(), "写入文件 " + n + "/etc/b 失败: open " + n + "/etc/b: is a directory");
      EXPECT_EQ(test::ReadAll(n + "/etc/a"), "an280");
      continue;
    }
    EXPECT_FALSE(errors[g]) << errors[g].message();
    EXPECT_EQ(test::ReadAll(n + "/etc/b"), "bn" + std::to_string(g));
    EXPECT_EQ(mode(n + "/etc/a"), 0644u);
    EXPECT_EQ(mode(n + "/etc"), 0755u);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// Node folders in a tree that another user owns: a link of theirs, as a
// node's folder or further down, leads no write out of the tree; the other
// nodes are written. The same tree as root's own has its links followed.
TEST_F(WriteFilesTest, NodeFoldersInAnotherUsersTree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a tree to uid 65534";
  constexpr size_t kNodes = 40;  // enough files to share among threads
  std::vector<std::vector<RenderedStep>> groups(kNodes);
  for (size_t g = 0; g < kNodes; ++g) {
    const std::string n = "n" + std::to_string(g);
    groups[g] = {{"file", n + "/etc/a", "a" + n}, {"file", n + "/etc/b", "b" + n}};
  }
  struct Case {
    uid_t owner;
    bool followed;
  };
  for (const Case& c : {Case{65534, false}, Case{0, true}}) {
    SCOPED_TRACE(c.owner);
    const std::string root = dir_ + "/tree";
    const std::string elsewhere = dir_ + "/elsewhere";
    std::filesystem::create_directories(root + "/n5");
    std::filesystem::create_directories(root + "/n6/etc");
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), (root + "/n3").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (root + "/n5/etc").c_str()), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      ASSERT_EQ(lchown(entry.path().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chown(root.c_str(), c.owner, c.owner), 0);

    std::vector<Error> errors = WriteFileGroups(groups, root);
    for (size_t g = 0; g < kNodes; ++g) {
      SCOPED_TRACE(g);
      const std::string n = root + "/n" + std::to_string(g);
      if (!c.followed && g == 3) {
        EXPECT_EQ(errors[g].message(), "拒绝跟随符号链接 " + n + ": 所在目录属于其他用户 (uid 65534)");
      } else if (!c.followed && g == 5) {
        EXPECT_EQ(errors[g].message(), "拒绝跟随符号链接 " + n + "/etc: 所在目录属于其他用户 (uid 65534)");
      } else {
        EXPECT_FALSE(errors[g]) << errors[g].message();
        EXPECT_EQ(test::ReadAll(n + "/etc/a"), "an" + std::to_string(g));
      }
    }
    if (c.followed) {
      EXPECT_EQ(test::ReadAll(elsewhere + "/etc/b"), "bn3");
      EXPECT_EQ(test::ReadAll(elsewhere + "/b"), "bn5");
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(elsewhere);
  }
}

TEST(PrintScripts, Framing) {
  struct Case {
    std::vector<RenderedStep> steps;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"script", "", "a\n"}}, "# --- 脚本开始 ---\na\n\n# --- 脚本结束 ---\n"},
      {{{"script", "", "a"}}, "# --- 脚本开始 ---\na\n# --- 脚本结束 ---\n"},
      {{{"script", "", ""}}, "# --- 脚本开始 ---\n\n# --- 脚本结束 ---\n"},
      {{{"file", "/x", "f"}, {"Script", "", "s"}, {"script", "/ignored", "b"}, {"script", "", "c"}},
       "# --- 脚本开始 ---\nb\n# --- 脚本结束 ---\n# --- 脚本开始 ---\nc\n# --- 脚本结束 ---\n"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    PrintScripts(c.steps);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.want);
  }
}

}  // namespace
}  // namespace talvex::templating
