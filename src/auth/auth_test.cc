#include "auth/auth.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace talvex::auth {
namespace {

// The effective user is asked at every call: dropping to another user in a
// child process must change the answer.
TEST(AuthTest, RequireRootFollowsTheEffectiveUser) {
  if (geteuid() != 0) {
    Error e = RequireRoot();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "此操作需要 root 权限，请使用 sudo 或切换到 root 用户");
    GTEST_SKIP() << "not root: only the refusal can be checked";
  }
  EXPECT_FALSE(RequireRoot());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Effective id only: the real id stays 0, as under a set-user-id program.
    if (seteuid(65534) != 0) _exit(2);
    Error e = RequireRoot();
    const bool refused =
        e && e.message() == "此操作需要 root 权限，请使用 sudo 或切换到 root 用户";
    if (seteuid(0) != 0) _exit(3);
    _exit(refused && !RequireRoot() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace talvex::auth
