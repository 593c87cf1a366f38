#include "util/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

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

Error WriteStream(std::FILE* out, std::string_view text, std::string_view shown) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size())
    return SysError("write", shown, errno);
  if (std::fflush(out) != 0) return SysError("write", shown, errno);
  return {};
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
  auto fail = [&](std::string_view op, int err) {
    close(fd);
    return SysError(op, path, err);
  };
  auto readSome = [&](char* into, size_t room) -> ssize_t {
    while (true) {
      const ssize_t n = read(fd, into, room);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  std::string data;
  // A regular file is read straight into its text, sized once from its
  // size: a large file is not copied on the way, nor grown into.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    if (size > max_size) return fail("read", EFBIG);
    data.resize(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = readSome(data.data() + got, size - got);
      if (n < 0) return fail("read", errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
  }
  // What has no size to go by (a pipe, a file of /proc), or what a file
  // has grown by since.
  char buf[65536];
  while (true) {
    const ssize_t n = readSome(buf, sizeof buf);
    if (n < 0) return fail("read", errno);
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > max_size) return fail("read", EFBIG);
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

// Links followed in one resolution before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// Closes the descriptor it holds when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The parts of a path, last one first (a stack), without empty and "." parts.
std::vector<std::string> partsReversed(std::string_view path) {
  const std::vector<std::string_view> parts = Parts(path);
  return std::vector<std::string>(parts.rbegin(), parts.rend());
}

// A folder that the caller named: links in it are the caller's choice.
// Opened for reading where allowed, so that it can be flushed later.
int openNamedDir(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

bool onProcFs(int fd) {
  struct statfs sfs;
  return fstatfs(fd, &sfs) == 0 && sfs.f_type == PROC_SUPER_MAGIC;
}

Result<std::string> readLinkOf(int link_fd, const std::string& shown) {
  char buf[PATH_MAX];
  const ssize_t n = readlinkat(link_fd, "", buf, sizeof buf);
  if (n < 0) return SysError("readlink", shown, errno);
  if (static_cast<size_t>(n) >= sizeof buf) return SysError("readlink", shown, ENAMETOOLONG);
  return std::string(buf, static_cast<size_t>(n));
}

// A name for the temporary file beside `base`. Names need not be secret:
// the file is created with O_EXCL and another name is tried when one is taken.
std::string tempName(std::string_view base) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local uint64_t state = [] {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t seed = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 32) ^
                    (static_cast<uint64_t>(getpid()) << 16) ^ reinterpret_cast<uintptr_t>(&ts);
    return seed | 1;
  }();
  std::string name = ".";
  name += base;
  name += ".tmp-";
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    name += kChars[state % (sizeof kChars - 1)];
  }
  return name;
}

Error writeAll(int fd, std::string_view data, const std::string& shown) {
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

// Makes a rename in the folder durable. A folder reached by an O_PATH
// descriptor is opened again for that; a folder we may not read is left
// unflushed, as before.
void syncDir(int dir) {
  if (fsync(dir) == 0 || errno != EBADF) return;
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Walks a path one folder at a time from a folder descriptor, so that every
// link on the way is checked before it is followed and nothing can be
// swapped between the check and the use.
class Walk {
 public:
  // Starts in a folder the walk owns.
  Walk(Fd dir, std::string shown, bool below_root)
      : owned_(std::move(dir)), dir_(owned_.get()), shown_(std::move(shown)), below_(below_root) {}
  // Starts in a folder the caller keeps open.
  Walk(int dir, std::string shown, bool below_root)
      : dir_(dir), shown_(std::move(shown)), below_(below_root) {}

  int dir() const { return dir_; }
  const std::string& shown() const { return shown_; }
  // Gives up the current folder to the caller.
  DirHandle TakeHandle() {
    const int fd = owned_.get() == dir_ ? owned_.Release() : fcntl(dir_, F_DUPFD_CLOEXEC, 0);
    return DirHandle(fd, shown_, below_);
  }

  // Missing folders are made with `mode`, and failures read "mkdir PART: ...".
  void CreateMissing(mode_t mode) {
    create_ = true;
    mode_ = mode;
  }
  // Failures read "open PATH: ..." for the path the caller was given.
  void FailAs(const std::string& path) {
    create_ = false;
    fail_path_ = path;
  }

  // Steps through the folders of `parts` (a stack, as PartsReversed makes).
  Error Through(std::vector<std::string> parts) {
    while (!parts.empty()) {
      std::string name = std::move(parts.back());
      parts.pop_back();
      if (Error e = Step(name, parts)) return e;
    }
    return {};
  }

  // Whether the link whose status is `link` may be followed from the
  // current folder; `shown` names it in the refusal.
  Error CheckLink(const struct stat& link, const std::string& shown) {
    if (!dir_st_) {
      struct stat st;
      if (fstat(dir_, &st) != 0) return Fail(shown_, errno);
      dir_st_ = st;
    }
    const uid_t me = geteuid();
    const bool shared = (dir_st_->st_mode & (S_ISVTX | S_IWOTH)) != 0;
    if (link.st_uid != me && link.st_uid != dir_st_->st_uid && shared)
      return Errorf("拒绝跟随符号链接 {}: 链接属于其他用户 (uid {})，且所在目录带粘滞位或可被他人写入",
                    shown, link.st_uid);
    if (below_ && dir_st_->st_uid != me && dir_st_->st_uid != 0)
      return Errorf("拒绝跟随符号链接 {}: 所在目录属于其他用户 (uid {})", shown, dir_st_->st_uid);
    return {};
  }

  // Counts one more link followed; false once there have been too many.
  bool CountLink() { return ++links_ <= kMaxLinks; }

  // Continues from the root folder, for an absolute link target.
  Error FromRoot() {
    const int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail("/", errno);
    Enter(Fd(fd), "/", std::nullopt);
    return {};
  }

  Error Fail(const std::string& part, int err) const {
    if (create_) return SysError("mkdir", part, err);
    return SysError("open", fail_path_, err);
  }

 private:
  void Enter(Fd fd, std::string shown, std::optional<struct stat> st) {
    owned_ = std::move(fd);
    dir_ = owned_.get();
    shown_ = std::move(shown);
    dir_st_ = st;
    made_ = false;
  }

  // Into the folder `name` that this walk has just made. Opened as a folder
  // without following a link, it needs no status to be told from one: it is
  // the folder made, or one that only a user who may write the current
  // folder could have put in its place, whose contents the next steps check
  // as usual. Opened for reading where allowed, so that it can be flushed
  // without being opened again.
  bool EnterMade(const std::string& name, const std::string& part) {
    Fd fd(openat(dir_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    Enter(std::move(fd), part, std::nullopt);
    made_ = true;
    return true;
  }

  // Into the folder `name` of the current one; a link's target parts are
  // pushed onto `rest`.
  Error Step(const std::string& name, std::vector<std::string>& rest) {
    if (name == "..") {
      const int fd = openat(dir_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return Fail(Join(shown_, ".."), errno);
      Enter(Fd(fd), Join(shown_, ".."), std::nullopt);
      return {};
    }
    const std::string part = Join(shown_, name);
    if (create_ && made_) {
      // The current folder was made by this walk, so nothing is in it yet
      // but what this run puts there: the next one is made without looking
      // first. Anything found in its place takes the careful way below.
      if (mkdirat(dir_, name.c_str(), mode_) == 0) {
        if (EnterMade(name, part)) return {};
      } else if (errno != EEXIST) {
        return Fail(part, errno);
      }
    }
    for (int attempt = 0;; ++attempt) {
      Fd fd(openat(dir_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0) {
        const int err = errno;
        // Made here, then opened without following: a link swapped in
        // meanwhile is caught by the checks below.
        if (err == ENOENT && create_ && attempt < 3) {
          if (mkdirat(dir_, name.c_str(), mode_) == 0) {
            if (EnterMade(name, part)) return {};
            continue;
          }
          if (errno == EEXIST) continue;
          return Fail(part, errno);
        }
        return Fail(part, err);
      }
      struct stat st;
      if (fstat(fd.get(), &st) != 0) return Fail(part, errno);
      if (S_ISDIR(st.st_mode)) {
        Enter(std::move(fd), part, st);
        return {};
      }
      if (!S_ISLNK(st.st_mode)) return Fail(part, ENOTDIR);
      if (Error e = CheckLink(st, part)) return e;
      auto target = readLinkOf(fd.get(), part);
      if (!target) return target.error();
      if (!CountLink()) return Fail(part, ELOOP);
      for (std::string& p : partsReversed(*target)) rest.push_back(std::move(p));
      if (target->front() == '/') return FromRoot();
      return {};
    }
  }

  Fd owned_;
  int dir_;
  std::string shown_;
  bool below_;
  std::optional<struct stat> dir_st_;
  int links_ = 0;
  bool made_ = false;  // the current folder was made by this walk
  bool create_ = false;
  mode_t mode_ = 0755;
  std::string fail_path_;
};

// Writes an open character device or FIFO as it is: no temporary file, no
// rename, no flush (neither supports one).
Error writeInPlace(int fd, std::string_view data, const std::string& shown) {
  Fd owned(fd);
  // Opened without waiting for a reader; writes block as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (Error e = writeAll(fd, data, shown)) return e;
  if (close(owned.Release()) != 0) return SysError("close", shown, errno);
  return {};
}

bool writableInPlace(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

constexpr int kInPlaceFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Writes `data` to a new temporary file beside the file `name` of `dir`,
// flushed and closed, and sets `*tmp` to its name; `existing` is the
// target's status when there is one. On failure no temporary file remains.
Error writeTemp(int dir, const std::string& name, const std::string& shown, std::string_view data,
                mode_t new_mode, const struct stat* existing, std::string* tmp) {
  // Created with its final bits (the mask applies to a new file's mode), so
  // only a file that keeps an existing file's bits needs them set again.
  const mode_t mode = existing ? existing->st_mode & 07777 : new_mode;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = tempName(name);
    fd = openat(dir, tmp->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return SysError("open", shown, errno);

  auto fail = [&](Error e) {
    close(fd);
    unlinkat(dir, tmp->c_str(), 0);
    return e;
  };
  if (existing) {
    // Keep the owner too when we may (as root); otherwise the file becomes
    // ours. A change of owner clears set-id bits, so the bits come after.
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      // Not fatal: an ordinary user cannot give a file away.
    }
    if (fchmod(fd, mode) != 0) return fail(SysError("chmod", shown, errno));
  }
  if (Error e = writeAll(fd, data, shown)) return fail(e);
  if (fsync(fd) != 0) return fail(SysError("sync", shown, errno));
  if (close(fd) != 0) {
    const int err = errno;
    unlinkat(dir, tmp->c_str(), 0);
    return SysError("close", shown, err);
  }
  return {};
}

// Puts the written temporary file `tmp` in the place of `name`; on failure
// the temporary file is removed.
Error renameOver(int dir, const std::string& tmp, const std::string& name, const std::string& shown) {
  if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    const int err = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return SysError("rename", shown, err);
  }
  return {};
}

// What WriteEntry does when it is only to prepare a file: the replacement
// stops short of the rename, and a file written in place is left alone.
struct Staging {
  enum class Kind { kNone, kRename, kInPlace };
  Kind kind = Kind::kNone;
  int dir = -1;  // the walk's folder, where links led
  std::string name;
  std::string tmp;
};

// The file `name` of `dir` replaced through a temporary file beside it;
// `existing` is its status when there is one. With `staging`, everything
// but the rename is done and the rest recorded there.
Error replaceFile(int dir, const std::string& name, const std::string& shown, std::string_view data,
              mode_t new_mode, const struct stat* existing, Staging* staging) {
  std::string tmp;
  if (Error e = writeTemp(dir, name, shown, data, new_mode, existing, &tmp)) return e;
  if (staging) {
    staging->kind = Staging::Kind::kRename;
    staging->dir = dir;
    staging->name = name;
    staging->tmp = std::move(tmp);
    return {};
  }
  if (Error e = renameOver(dir, tmp, name, shown)) return e;
  syncDir(dir);
  return {};
}

// Writes the entry `name` of the walk's folder, following links in it as
// the walk allows; `shown` is the path that messages name.
Error writeEntry(Walk& walk, std::string name, const std::string& shown, std::string_view data,
                 mode_t new_mode, Staging* staging = nullptr) {
  walk.FailAs(shown);
  while (true) {
    if (name == "/" || name == "." || name == "..") return SysError("open", shown, EISDIR);
    struct stat st;
    if (fstatat(walk.dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return SysError("open", shown, errno);
      return replaceFile(walk.dir(), name, shown, data, new_mode, nullptr, staging);
    }
    if (S_ISREG(st.st_mode)) return replaceFile(walk.dir(), name, shown, data, new_mode, &st, staging);
    if (S_ISDIR(st.st_mode)) return SysError("open", shown, EISDIR);
    if (S_ISBLK(st.st_mode)) return Errorf("拒绝写入块设备 {}", shown);
    if (S_ISSOCK(st.st_mode)) return Errorf("拒绝写入套接字 {}", shown);
    if (writableInPlace(st.st_mode) && staging) {
      // Opening a device can act on it: that waits for the commit.
      staging->kind = Staging::Kind::kInPlace;
      return {};
    }
    if (writableInPlace(st.st_mode)) {
      const int fd = openat(walk.dir(), name.c_str(), kInPlaceFlags | O_NOFOLLOW);
      if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(st.st_mode)) return Errorf("管道 {} 没有读取端，无法写入", shown);
        if (errno == ELOOP) continue;  // replaced by a link meanwhile
        return SysError("open", shown, errno);
      }
      struct stat now;
      if (fstat(fd, &now) == 0 && writableInPlace(now.st_mode)) return writeInPlace(fd, data, shown);
      close(fd);
      continue;  // replaced meanwhile: look again
    }
    if (!S_ISLNK(st.st_mode)) return SysError("open", shown, EINVAL);

    const std::string link_shown = Join(walk.shown(), name);
    Fd link(openat(walk.dir(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (link.get() < 0) return SysError("open", shown, errno);
    if (fstat(link.get(), &st) != 0) return SysError("open", shown, errno);
    if (!S_ISLNK(st.st_mode)) continue;  // replaced meanwhile: look again
    if (Error e = walk.CheckLink(st, link_shown)) return e;
    auto target = readLinkOf(link.get(), link_shown);
    if (!target) return target.error();
    if (!walk.CountLink()) return SysError("open", shown, ELOOP);
    if (target->front() != '/' && onProcFs(walk.dir()) && staging) {
      staging->kind = Staging::Kind::kInPlace;
      return {};
    }
    if (target->front() != '/' && onProcFs(walk.dir())) {
      // A descriptor link such as /proc/self/fd/1 ("pipe:[…]") names no
      // path: only the kernel can follow it, to the open file itself.
      const int fd = openat(walk.dir(), name.c_str(), kInPlaceFlags);
      if (fd < 0) return SysError("open", shown, errno);
      struct stat now;
      if (fstat(fd, &now) == 0 && writableInPlace(now.st_mode)) return writeInPlace(fd, data, shown);
      close(fd);
      return SysError("open", shown, EINVAL);
    }
    std::vector<std::string> parts = partsReversed(*target);
    if (target->front() == '/')
      if (Error e = walk.FromRoot()) return e;
    if (parts.empty()) return SysError("open", shown, EISDIR);
    name = std::move(parts.front());
    parts.erase(parts.begin());
    if (Error e = walk.Through(std::move(parts))) return e;
  }
}

}  // namespace

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    shown_ = std::move(other.shown_);
    below_root_ = other.below_root_;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) close(fd_);
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode) {
  if (path.size() > 1 && path.back() == '/') {
    // Only a folder can be named so.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return SysError("open", path, errno);
    return SysError("open", path, S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
  }
  const std::string dir = Dir(path);
  Fd fd(openNamedDir(dir));
  if (fd.get() < 0) return SysError("open", path, errno);
  Walk walk(std::move(fd), dir, false);
  return writeEntry(walk, Base(path), path, data, new_mode);
}

Result<DirHandle> OpenRootDir(const std::string& root) {
  const int fd = openNamedDir(root);
  if (fd < 0) return SysError("open", root, errno);
  return DirHandle(fd, root, true);
}

Result<DirHandle> MakeRootDir(const std::string& root, mode_t mode) {
  if (Error e = MakeDirs(root, mode)) return e;
  return OpenRootDir(root);
}

Result<DirHandle> MakeDirsBelow(const std::string& root, std::string_view below, mode_t mode) {
  Result<DirHandle> top = MakeRootDir(root, mode);
  if (!top) return top.error();
  return MakeDirsBelow(*top, below, mode);
}

Result<DirHandle> MakeDirsBelow(const DirHandle& root, std::string_view below, mode_t mode) {
  Walk walk(root.fd(), root.shown(), true);
  walk.CreateMissing(mode);
  if (Error e = walk.Through(partsReversed(below))) return e;
  DirHandle handle = walk.TakeHandle();
  if (handle.fd() < 0) return SysError("open", walk.shown(), errno);
  return handle;
}

Error WriteFileIn(const DirHandle& dir, std::string_view name, const std::string& shown,
                  std::string_view data, mode_t new_mode) {
  Walk walk(dir.fd(), dir.shown(), dir.below_root());
  return writeEntry(walk, std::string(name), shown, data, new_mode);
}

Result<DirHandle> OpenDirsBelow(const std::string& root, std::string_view below) {
  Result<DirHandle> top = OpenRootDir(root);
  if (!top) return top.error();
  return OpenDirsBelow(*top, below);
}

Result<DirHandle> OpenDirsBelow(const DirHandle& root, std::string_view below) {
  Walk walk(root.fd(), root.shown(), true);
  walk.FailAs(root.shown());
  if (Error e = walk.Through(partsReversed(below))) return e;
  DirHandle handle = walk.TakeHandle();
  if (handle.fd() < 0) return SysError("open", walk.shown(), errno);
  return handle;
}

Result<DirHandle> OpenDirOf(const std::string& path) {
  const std::string dir = Dir(path);
  const int fd = openNamedDir(dir);
  if (fd < 0) return SysError("open", path, errno);
  return DirHandle(fd, dir, false);
}

void SyncDir(const DirHandle& dir) { syncDir(dir.fd()); }

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    origin_ = other.origin_;
    moved_ = std::move(other.moved_);
    dir_ = std::exchange(other.dir_, -1);
    in_place_ = other.in_place_;
    name_ = std::move(other.name_);
    tmp_ = std::move(other.tmp_);
    other.tmp_.clear();
    shown_ = std::move(other.shown_);
    data_ = other.data_;
    new_mode_ = other.new_mode_;
  }
  return *this;
}

PreparedFile::~PreparedFile() { Discard(); }

void PreparedFile::Discard() {
  if (!tmp_.empty() && dir_ >= 0) unlinkat(dir_, tmp_.c_str(), 0);
  tmp_.clear();
}

Error PreparedFile::Commit() {
  if (in_place_) {
    in_place_ = false;
    return WriteFileIn(*origin_, name_, shown_, data_, new_mode_);
  }
  const std::string tmp = std::exchange(tmp_, std::string());
  if (Error e = renameOver(dir_, tmp, name_, shown_)) return e;
  if (moved_.fd() >= 0) syncDir(dir_);
  return {};
}

Result<PreparedFile> PrepareFileIn(const DirHandle& dir, std::string_view name, const std::string& shown,
                                   std::string_view data, mode_t new_mode) {
  Walk walk(dir.fd(), dir.shown(), dir.below_root());
  Staging staging;
  if (Error e = writeEntry(walk, std::string(name), shown, data, new_mode, &staging)) return e;
  PreparedFile file;
  file.origin_ = &dir;
  file.shown_ = shown;
  file.data_ = data;
  file.new_mode_ = new_mode;
  if (staging.kind == Staging::Kind::kInPlace) {
    file.in_place_ = true;
    file.name_ = std::string(name);
    return file;
  }
  file.name_ = std::move(staging.name);
  file.tmp_ = std::move(staging.tmp);
  if (staging.dir != dir.fd()) {
    // Links led elsewhere: the walk's folder must stay open until the rename.
    file.moved_ = walk.TakeHandle();
    if (file.moved_.fd() < 0) {
      const int err = errno;
      unlinkat(staging.dir, file.tmp_.c_str(), 0);
      file.tmp_.clear();
      return SysError("open", shown, err);
    }
    file.dir_ = file.moved_.fd();
  } else {
    file.dir_ = dir.fd();
  }
  return file;
}

}  // namespace talvex::util
