#include "db/confirm.h"

#include <errno.h>

#include <optional>
#include <string>

#include "log/logger.h"
#include "util/format.h"
#include "util/strings.h"

namespace talvex::db {

namespace {

// A line reader over a descriptor with a buffer of its own, so that text one
// read brought in serves the next attempt.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line with its line feed; none at end of input or on a read
  // error, and then whatever was read of the line is dropped. No answer is
  // this long: a longer line comes back in pieces of this size, each an
  // invalid answer, so endless input without a line feed cannot hang us.
  static constexpr size_t kMaxLine = 64 * 1024;

  std::optional<std::string> ReadLine() {
    std::string line;
    for (;;) {
      if (line.size() >= kMaxLine) return line;
      for (size_t i = start_; i < end_; ++i) {
        if (buf_[i] == '\n') {
          line.append(buf_ + start_, i + 1 - start_);
          start_ = i + 1;
          return line;
        }
      }
      line.append(buf_ + start_, end_ - start_);
      start_ = end_ = 0;
      const ssize_t n = read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      end_ = static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  char buf_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Leading and trailing white space (Unicode's, not only ASCII) removed.
std::string Trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    if (!IsSpace(util::DecodeRune(s, begin, &len))) break;
    begin += len;
  }
  size_t end = begin;
  for (size_t pos = begin; pos < s.size();) {
    size_t len = 0;
    const bool space = IsSpace(util::DecodeRune(s, pos, &len));
    pos += len;
    if (!space) end = pos;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

bool ConfirmWithRetry(std::string_view prompt, int maxAttempts, int fd) {
  LineReader reader(fd);
  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    log::Infof("{} [y/n]", prompt);
    std::optional<std::string> line = reader.ReadLine();
    if (!line) continue;
    // Only ASCII letters can spell an accepted answer, so folding the others
    // would change no outcome.
    const std::string answer = util::AsciiLower(Trim(*line));
    if (answer.empty() || answer == "n" || answer == "no") return false;
    if (answer == "y" || answer == "yes") return true;
    if (attempt < maxAttempts) {
      log::Warnf("⚠️ 无效输入、请输入 'y' 或 'n'(剩余尝试次数: {})", maxAttempts - attempt);
    }
  }
  log::Warn("⚠️  警告：尝试次数过多、操作已取消");
  return false;
}

}  // namespace talvex::db
