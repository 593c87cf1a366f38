#include "util/command_exists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::util {
namespace {

using test::ScopedCwd;
using test::ScopedEnv;

TEST(LookPathTest, FollowsTheSearchRules) {
  const test::ScratchDir tmp;
  const std::string a = tmp / "a";
  const std::string b = tmp / "b";
  tmp.Write("a/tool", "#!/bin/sh\n", 0755);
  tmp.Write("a/plain", "data\n", 0644);    // not executable: skipped
  tmp.Write("b/plain", "#!/bin/sh\n", 0755);
  mkdir((a + "/isdir").c_str(), 0755);     // a folder: skipped
  tmp.Write("b/isdir", "#!/bin/sh\n", 0755);
  tmp.Write("rel/local", "#!/bin/sh\n", 0755);
  tmp.Write("here", "#!/bin/sh\n", 0755);
  tmp.Write("b/here", "#!/bin/sh\n", 0755);
  tmp.Write("b/local", "#!/bin/sh\n", 0755);
  ScopedCwd cwd(tmp.path());

  struct Case {
    std::string path_env;
    std::string cmd;
    std::string want;  // empty: not found
  };
  const std::vector<Case> cases = {
      {a + ":" + b, "tool", a + "/tool"},
      {a + ":" + b, "plain", b + "/plain"},
      {a + ":" + b, "isdir", b + "/isdir"},
      {a + ":" + b, "missing", ""},
      {a, "plain", ""},
      // A slash means the name is tried as it stands, PATH or not.
      {"", a + "/tool", a + "/tool"},
      {"", "rel/local", "rel/local"},
      {b, a + "/plain", ""},
      {b, a + "/isdir", ""},
      // A first match through a relative entry fails, even when a later
      // absolute entry has the program.
      {"rel:" + b, "local", ""},
      {":" + b, "here", ""},
      {b + ":", "here", b + "/here"},
      {"::" + a, "tool", a + "/tool"},  // nothing in the current dir
      {"", "tool", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path_env + " cmd=" + c.cmd);
    ScopedEnv path("PATH", c.path_env);
    Result<std::string> got = LookPath(c.cmd);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok());
      EXPECT_FALSE(CommandExists(c.cmd));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      EXPECT_TRUE(CommandExists(c.cmd));
    }
  }
}

TEST(LookPathTest, UnsetPathFindsNothing) {
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_FALSE(CommandExists("sh"));
}

}  // namespace
}  // namespace talvex::util
