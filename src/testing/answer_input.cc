/*
 * Writes an answer whole into a pipe before anyone reads it, so it must fit the pipe's buffer, and
 * keeps the read ends until destruction.
 */
#include "testing/answer_input.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace talvex::test {

AnswerInput::~AnswerInput() {
  for (int fd : fds_) close(fd);
}

int AnswerInput::Give(std::string_view answer) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  EXPECT_EQ(write(p[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  // With the write end still open, a reader would wait instead of seeing end of input.
  close(p[1]);
  fds_.push_back(p[0]);
  return p[0];
}

}  // namespace talvex::test
