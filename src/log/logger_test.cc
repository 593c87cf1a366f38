#include "log/logger.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace talvex::log {
namespace {

// Before Init there is no logger: every call, the fatal one included, does
// nothing and returns, so code that logs can run without one.
TEST(LoggerTest, CallsBeforeInitWriteNothingAndReturn) {
  ASSERT_FALSE(Active());
  fflush(stdout);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);

  Debugf("d {}", 1);
  Infof("i {}", 2);
  Info("i");
  Warnf("w {}", 3);
  Warn("w");
  Fatalf("f {}", 4);
  EnableColor(false);
  Sync();
  const Error closed = Close();
  fflush(stdout);

  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[1]);
  char buf[64];
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);
  close(fds[0]);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(Enabled(FatalLevel));
}

}  // namespace
}  // namespace talvex::log
