// Answers to a command's y/n question for tests: pipe descriptors that
// yield a given text and then end of input, as a terminal's user would
// type it, closed when the object goes.
#pragma once

#include <string_view>
#include <vector>

namespace talvex::test {

class AnswerInput {
 public:
  AnswerInput() = default;
  ~AnswerInput();
  AnswerInput(const AnswerInput&) = delete;
  AnswerInput& operator=(const AnswerInput&) = delete;

  // A descriptor to read from that yields `answer` and then end of input.
  int Give(std::string_view answer);

 private:
  std::vector<int> fds_;
};

}  // namespace talvex::test
