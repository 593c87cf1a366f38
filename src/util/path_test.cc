/*
 * Checks the path functions on plain strings: one table runs Clean, Dir and Base over the same
 * inputs, another covers Parts, and Join has single checks.
 */
#include "util/path.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::util {
namespace {

TEST(PathTest, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"a/b/../c/./d/", "a/c/d", "a/b/../c/./d", "d"},
      {"//etc//x.conf", "/etc/x.conf", "/etc", "x.conf"},
      {"../../x", "../../x", "../..", "x"},
      {"/../x", "/x", "/..", "x"},
      {"talvex.yaml", "talvex.yaml", ".", "talvex.yaml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.clean) << c.in;
    // The dir column holds the text before the last slash and is cleaned here, so the "/.." listed
    // for "/../x" stands for "/".
    EXPECT_EQ(Dir(c.in), Clean(c.dir)) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
  }
  EXPECT_EQ(Join("/tmp/out", "etc/x.conf"), "/tmp/out/etc/x.conf");
  // The second element can climb out of the first, since Join cleans the joined text as a whole.
  EXPECT_EQ(Join("/tmp/out", "../x"), "/tmp/x");
  EXPECT_EQ(Join("", ".talvex.yaml"), ".talvex.yaml");
  EXPECT_EQ(Join("/root/", ".talvex.yaml"), "/root/.talvex.yaml");
  EXPECT_EQ(Join("/", ""), "/");
  EXPECT_EQ(Join("", ""), "");
}

TEST(PathTest, Parts) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* in;
    V want;
  };
  // Only a part that is exactly "." is dropped; names that merely begin with dots stay whole.
  const Case cases[] = {
      {"", V{}},
      {"/", V{}},
      {"././/", V{}},
      {"/a//./b/", V{"a", "b"}},
      {"../a/..", V{"..", "a", ".."}},
      {".hidden/..x", V{".hidden", "..x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parts(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace talvex::util
