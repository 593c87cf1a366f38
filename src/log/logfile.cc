#include "log/logfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs.h"
#include "util/path.h"

namespace talvex::log {

Result<int> OpenLogFile(const std::string& dir, const std::string& path, mode_t dir_mode,
                        mode_t file_mode) {
  if (Error e = util::MakeDirs(dir, dir_mode)) return Errorf("创建日志目录失败: {}", e.message());
  // O_NOFOLLOW: a link planted as the log file is not followed. O_NONBLOCK:
  // a FIFO there must not hold the start-up until someone reads it; the
  // type check below refuses it anyway.
  const int fd = open(path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                      file_mode);
  if (fd < 0) return Errorf("打开日志文件失败: {}", util::SysError("open", path, errno).message());
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return Errorf("打开日志文件失败: {}", util::SysError("stat", path, err).message());
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Errorf("打开日志文件失败: {} 不是普通文件", path);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> UserLogFile() {
  auto absolute = [](const char* v) -> std::optional<std::string> {
    if (v == nullptr || v[0] != '/') return std::nullopt;
    return std::string(v);
  };
  std::optional<std::string> state = absolute(getenv("XDG_STATE_HOME"));
  if (!state) {
    const std::optional<std::string> home = absolute(getenv("HOME"));
    if (!home) return std::nullopt;
    state = util::Join(*home, ".local/state");
  }
  return util::Join(*state, "talvex/talvex.log");
}

}  // namespace talvex::log
