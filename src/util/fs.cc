#include "util/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "util/path.h"

namespace talvex::util {

std::string ErrnoText(int err) {
  std::string text = strerror(err);
  if (!text.empty() && text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

Error MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysError("mkdir", path, ENOTDIR);
  }
  // Create the parents first, from the top down.
  const std::string cleaned = Clean(path);
  size_t pos = cleaned[0] == '/' ? 1 : 0;
  while (true) {
    const size_t slash = cleaned.find('/', pos);
    const std::string prefix = slash == std::string::npos ? cleaned : cleaned.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) != 0) {
      const int err = errno;
      if (err != EEXIST) return SysError("mkdir", prefix, err);
      if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return SysError("mkdir", prefix, ENOTDIR);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, size_t max_size) {
  // Opening a FIFO that nobody writes to would wait for ever; without
  // O_NONBLOCK it reads as empty instead. Reads then block as usual.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SysError("open", path, errno);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string data;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return SysError("read", path, err);
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > max_size) {
      close(fd);
      return SysError("read", path, EFBIG);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

// Follows symbolic links so that the file they lead to is the one replaced.
Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), buf, sizeof buf - 1);
    if (n < 0) return SysError("readlink", current, errno);
    std::string target(buf, static_cast<size_t>(n));
    if (target[0] == '/') {
      current = target;
      continue;
    }
    // A relative target is relative to the folder that physically holds
    // the link, which differs from the written one when that is a link too.
    char dir[PATH_MAX];
    if (!realpath(Dir(current).c_str(), dir)) return SysError("open", current, errno);
    current = Join(dir, target);
  }
  return SysError("open", path, ELOOP);
}

Error WriteAll(int fd, std::string_view data, const std::string& shown) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", shown, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode) {
  auto resolved = ResolveLinks(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;

  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return SysError("open", path, EISDIR);

  const std::string dir = Dir(target);
  std::string tmp = Join(dir, "." + Base(target) + ".tmp-XXXXXX");
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);

  auto fail = [&](Error e) {
    close(fd);
    unlink(tmp.c_str());
    return e;
  };

  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    // Keep the owner too when we may (as root); otherwise the file becomes ours.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not fatal: an ordinary user cannot give a file away.
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = new_mode & ~mask;
  }
  if (fchmod(fd, mode) != 0) return fail(SysError("chmod", path, errno));
  if (Error e = WriteAll(fd, data, path)) return fail(e);
  if (fsync(fd) != 0) return fail(SysError("sync", path, errno));
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return SysError("close", path, err);
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return SysError("rename", path, err);
  }
  // Make the rename itself durable.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace talvex::util
