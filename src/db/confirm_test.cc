#include "db/confirm.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::db {
namespace {

// Feeds `input` through a pipe that is then closed, so the reader meets
// end of input after it.
bool Ask(const std::string& input, int attempts = 3) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  const bool yes = ConfirmWithRetry("是否继续？", attempts, fds[0]);
  close(fds[0]);
  return yes;
}

TEST(ConfirmTest, Answers) {
  struct Case {
    std::string input;
    bool want;
  };
  const std::vector<Case> cases = {
      {"y\n", true},
      {"Y\n", true},
      {"yes\n", true},
      {" YES \n", true},
      {"\tYes\r\n", true},
      {"\u3000y\u00a0\n", true},  // white space beyond ASCII is trimmed too
      {"n\n", false},
      {"No\n", false},
      {"\n", false},
      {"   \n", false},
      {"", false},                  // end of input three times
      {"y", false},                 // a last line without line feed is a failed read
      {"maybe\nyes\n", true},       // one reader serves every attempt
      {"a\nb\ny\n", true},
      {"a\nb\nc\ny\n", false},      // three invalid answers use the attempts up
      {"a\n\ny\n", false},          // an empty answer stops at once
      {"yes please\nok\nsure\n", false},
      {"ye\u017f\n", false},        // no folding beyond ASCII makes a yes
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.input));
    EXPECT_EQ(Ask(tc.input), tc.want);
  }
}

// Input that never ends a line (a device such as /dev/zero) must not hang
// the prompt or fill the memory: it uses the attempts up.
TEST(ConfirmTest, EndlessLineIsRefused) {
  const int fd = open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(ConfirmWithRetry("是否继续？", 3, fd));
  close(fd);
}

TEST(ConfirmTest, AttemptsFollowMaxAttempts) {
  EXPECT_TRUE(Ask("a\nb\nc\nd\ny\n", 5));
  EXPECT_FALSE(Ask("a\ny\n", 1));
  EXPECT_FALSE(Ask("y\n", 0));
}

}  // namespace
}  // namespace talvex::db
