#include "log/logger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "log/logfile.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::log {

namespace {

constexpr std::array<const char*, 5> kLevelNames = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
constexpr std::array<const char*, 5> kLevelShort = {"[d]", "[i]", "[w]", "[e]", "[f]"};
constexpr std::array<int, 5> kLevelColor = {36, 32, 33, 31, 35};
constexpr int kDimColor = 90;

struct Logger {
  std::mutex mu;
  std::FILE* console_out = nullptr;
  int file_fd = -1;  // the open log file, -1 when absent or closed
  std::string file_path;
  Level min_level = InfoLevel;
  bool show_color = true;
  bool show_caller = false;
};

Logger* default_logger = nullptr;

// Decided once: colour is never written where it cannot be shown or is not
// wanted, whatever EnableColor says.
bool terminalAllowsColor() {
  static const bool allowed = [] {
    const char* no_color = getenv("NO_COLOR");
    if (no_color && *no_color) return false;
    const char* term = getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    return isatty(STDOUT_FILENO) == 1;
  }();
  return allowed;
}

void colored(std::string* out, int color, std::string_view text) {
  *out += fmt::format("\x1b[{}m", color);
  *out += text;
  *out += "\x1b[0m";
}

std::string timestamp() {
  const time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void writeFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a lost line is not worth failing the command
    data.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void startupFailure(const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  fflush(stderr);
  _exit(1);
}

}  // namespace

void Init(bool verbose) {
  std::string path = kLogFile;
  Result<int> fd = OpenLogFile(kLogDir, kLogFile, 0755, 0644);
  // Root keeps the system's file and fails as before; anyone else may not
  // be able to write there (root created it 0644) and still deserves to
  // run the commands that need no superuser. Their own log is private.
  if (!fd && geteuid() != 0) {
    if (std::optional<std::string> own = UserLogFile()) {
      Result<int> mine = OpenLogFile(util::Dir(*own), *own, 0700, 0600);
      if (mine) {
        fd = std::move(mine);
        path = *own;
      }
    }
  }
  // When the user's own file fails too, the system file's reason is the one
  // to show: it is where the log is documented to be.
  if (!fd) startupFailure(fd.error().message());
  auto* logger = new Logger;  // lives until the process ends
  logger->console_out = stdout;
  logger->file_fd = *fd;
  logger->file_path = std::move(path);
  if (verbose) {
    logger->min_level = DebugLevel;
    logger->show_caller = true;
  }
  default_logger = logger;
}

void EnableColor(bool enable) {
  if (!default_logger) return;
  std::lock_guard<std::mutex> lock(default_logger->mu);
  default_logger->show_color = enable;
}

void DisableConsole() {
  if (!default_logger) return;
  std::lock_guard<std::mutex> lock(default_logger->mu);
  default_logger->console_out = nullptr;
}

void Sync() {
  if (default_logger && default_logger->file_fd >= 0) fsync(default_logger->file_fd);
}

Error Close() {
  if (!default_logger || default_logger->file_fd < 0) return {};
  const int fd = default_logger->file_fd;
  default_logger->file_fd = -1;
  if (close(fd) != 0) return util::SysError("close", default_logger->file_path, errno);
  return {};
}

bool Active() { return default_logger != nullptr; }

bool Enabled(Level level) { return default_logger && level >= default_logger->min_level; }

void Write(Level level, std::string_view message, const std::source_location& where,
           bool file_only) {
  Logger* lg = default_logger;
  if (!lg || level < lg->min_level) return;
  const bool known = level >= DebugLevel && level <= FatalLevel;
  const std::string_view name = known ? kLevelNames[level] : "";
  const std::string_view tag = known ? kLevelShort[level] : "";

  lg->mu.lock();  // a fatal line ends the process with the lock held
  const std::string stamp = timestamp();
  std::string suffix;
  if (lg->show_caller && where.line() != 0) {
    suffix = fmt::format(" {}:{}", util::Base(where.file_name()), where.line());
  }

  if (lg->console_out && !file_only) {
    std::string line;
    const bool color = lg->show_color && terminalAllowsColor();
    if (color) {
      colored(&line, kDimColor, stamp);
      line += ' ';
      colored(&line, known ? kLevelColor[level] : 0, tag);
    } else {
      line += stamp;
      line += ' ';
      line += tag;
    }
    line += ' ';
    line += message;
    if (!suffix.empty()) {
      line += ' ';
      if (color) {
        colored(&line, kDimColor, suffix);
      } else {
        line += suffix;
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), lg->console_out);
    std::fflush(lg->console_out);
  }
  if (lg->file_fd >= 0) {
    writeFd(lg->file_fd, fmt::format("{} [{}] {}{}\n", stamp, name, message, suffix));
  }
  if (level == FatalLevel) {
    if (!lg->console_out) {
      const std::string line = fmt::format("{} {}{}\n", tag, message, suffix);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    std::fflush(stdout);
    _exit(1);
  }
  lg->mu.unlock();
}

}  // namespace talvex::log
