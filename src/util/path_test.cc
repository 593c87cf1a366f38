#include "util/path.h"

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
    EXPECT_EQ(Dir(c.in), Clean(c.dir)) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
  }
  EXPECT_EQ(Join("/tmp/out", "etc/x.conf"), "/tmp/out/etc/x.conf");
  EXPECT_EQ(Join("/tmp/out", "../x"), "/tmp/x");
  EXPECT_EQ(Join("", ".talvex.yaml"), ".talvex.yaml");
  EXPECT_EQ(Join("/root/", ".talvex.yaml"), "/root/.talvex.yaml");
  EXPECT_EQ(Join("/", ""), "/");
  EXPECT_EQ(Join("", ""), "");
}

}  // namespace
}  // namespace talvex::util
