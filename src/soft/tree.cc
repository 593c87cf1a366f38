/*
 * Removes, copies and inspects folder trees for the installers. Copying works on open folder
 * descriptors and names relative to them, so renaming a parent folder midway does not lead it
 * elsewhere. The link check walks a staged tree and resolves its links as if the tree already
 * stood at its final path. Failures come back as Error or Result values built from errno, apart
 * from ResolvesInside, which answers false when it cannot read a link.
 */
#include "soft/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "soft/interrupt.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::soft {

namespace {

// Callback for nftw, which stops at the first result other than 0 and returns it; handing back
// errno lets RemoveAll report the cause. FTW_DP marks a folder whose contents were already
// visited. An entry that has vanished meanwhile counts as removed.
int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
  const int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
  return rc == 0 || errno == ENOENT ? 0 : errno;
}

// Drops empty parts, so "/a//b/" gives "a" and "b". A deque, because ResolvesInside takes parts
// from the front and puts link targets back there.
std::deque<std::string> splitPath(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string joinParts(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& p : parts) path += "/" + p;
  return path;
}

Result<std::string> readLink(const std::string& path) {
  std::string buf(4096, '\0');
  const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return util::SysError("readlink", path, errno);
  // readlink adds no terminating zero; its return value is the length of the target.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// A file descriptor closed on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Device and inode number together identify a folder whatever path leads to it, so the destination
// is recognised without comparing names.
struct CopyState {
  dev_t skip_dev;  // the destination, should it lie inside the source
  ino_t skip_ino;
};

// Keeps the nine rwx bits: 04755 becomes 0755.
mode_t copiedPerm(mode_t mode) { return mode & 0777; }

// `st` is what copyDir saw under this name before the file was opened; `shown` is the source path
// and serves error messages only.
Error copyFile(int src_dir, int dst_dir, const std::string& name, const std::string& shown,
               const struct stat& st) {
  Fd in(openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return util::SysError("open", shown, errno);
  struct stat now;
  if (fstat(in.get(), &now) != 0) return util::SysError("stat", shown, errno);
  // The name may have been given to another file between the lstat and the open. Comparing type,
  // inode and device of the opened file with the earlier result catches that before a byte is
  // copied.
  if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
    return Errorf("复制源码目录失败: {} 在复制时被替换", shown);
  // O_EXCL refuses a name that already exists in the destination. The file stays private to its
  // owner until the contents are complete and fchmod sets the final mode.
  Fd out(openat(dst_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return util::SysError("open", shown, errno);
  std::vector<char> buf(1 << 20);
  while (true) {
    // Asked once per block of up to 1 MiB, so a signal also ends the copy of a large file soon. A
    // read broken off by a signal comes back here too.
    if (Error e = CheckInterrupted()) return e;
    const ssize_t n = read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::SysError("read", shown, errno);
    if (n == 0) break;
    // write may take fewer bytes than offered; `done` marks where the next attempt goes on.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return util::SysError("write", shown, errno);
      done += w;
    }
  }
  // Set after the last write, which would change the modification time again. The values date from
  // before the first read, so the access time is not that of the copying.
  const struct timespec times[2] = {now.st_atim, now.st_mtim};
  if (fchmod(out.get(), copiedPerm(now.st_mode)) != 0 || futimens(out.get(), times) != 0)
    return util::SysError("chmod", shown, errno);
  return {};
}

Error copyDir(int src_dir, int dst_dir, const std::string& shown, const CopyState& state) {
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor it works on, so it gets a duplicate and src_dir stays
    // open for the caller.
    const int fd = dup(src_dir);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
      // fdopendir takes over the descriptor only when it succeeds.
      if (fd >= 0) close(fd);
      return util::SysError("open", shown, errno);
    }
    while (const dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  // The names were collected and the listing closed first, so the recursion does not keep a
  // directory stream open per level.
  for (const std::string& name : names) {
    if (Error e = CheckInterrupted()) return e;
    const std::string path = shown + "/" + name;
    struct stat st;
    if (fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return util::SysError("lstat", path, errno);
    // Taken before the folder is read, since reading it can change its access time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISDIR(st.st_mode)) {
      // Copying the destination into itself would find its own new entries and go deeper without
      // end.
      if (st.st_dev == state.skip_dev && st.st_ino == state.skip_ino) continue;
      Fd sub_src(openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_src.get() < 0) return util::SysError("open", path, errno);
      // Starts as 0700 so that it can be filled even when the source folder is read-only, such as
      // 0555; the real mode follows after the contents.
      if (mkdirat(dst_dir, name.c_str(), 0700) != 0) return util::SysError("mkdir", path, errno);
      Fd sub_dst(openat(dst_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_dst.get() < 0) return util::SysError("open", path, errno);
      if (Error e = copyDir(sub_src.get(), sub_dst.get(), path, state)) return e;
      // Last, so that filling the folder does not change its time again.
      if (fchmod(sub_dst.get(), copiedPerm(st.st_mode)) != 0 || futimens(sub_dst.get(), times) != 0)
        return util::SysError("chmod", path, errno);
    } else if (S_ISREG(st.st_mode)) {
      if (Error e = copyFile(src_dir, dst_dir, name, path, st)) return e;
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t n = readlinkat(src_dir, name.c_str(), target.data(), target.size());
      if (n < 0) return util::SysError("readlink", path, errno);
      target.resize(static_cast<size_t>(n));
      // The target text is copied as it stands, so a relative link points to the matching place in
      // the copy.
      if (symlinkat(target.c_str(), dst_dir, name.c_str()) != 0)
        return util::SysError("symlink", path, errno);
      (void)utimensat(dst_dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else {
      return Errorf("源码目录中有不支持的文件类型 (只允许文件、目录和链接): {}", path);
    }
  }
  return {};
}

}  // namespace

Error RemoveAll(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return util::SysError("lstat", path, errno);
  }
  // A link to a folder takes this branch too, because lstat describes the link itself.
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return util::SysError("remove", path, errno);
    return {};
  }
  // FTW_DEPTH visits the contents before the folder, as rmdir needs it empty. FTW_PHYS does not
  // follow links and FTW_MOUNT stays on one file system. 16 limits how many folders nftw keeps
  // open at once.
  const int rc = nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  // A positive result is the errno from removeOne; -1 means that nftw itself failed and set errno.
  if (rc != 0) return util::SysError("remove", path, rc > 0 ? rc : errno);
  return {};
}

// `src` may itself be a link to a folder, `dest` may not. Mode and times are carried over for what
// lies below `src`, not from `src` to `dest`.
Error CopyTree(const std::string& src, const std::string& dest) {
  Fd src_fd(open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src_fd.get() < 0) return util::SysError("open", src, errno);
  Fd dst_fd(open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst_fd.get() < 0) return util::SysError("open", dest, errno);
  struct stat dst_st;
  if (fstat(dst_fd.get(), &dst_st) != 0) return util::SysError("stat", dest, errno);
  return copyDir(src_fd.get(), dst_fd.get(), src, CopyState{dst_st.st_dev, dst_st.st_ino});
}

Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return util::Clean(path);
  char buf[PATH_MAX];
  // Needed for relative paths only, so an absolute path still works when the working folder has
  // been deleted.
  if (getcwd(buf, sizeof buf) == nullptr) return util::SysError("getcwd", ".", errno);
  return util::Join(buf, path);
}

Result<std::string> MakeTempDir(const std::string& dir, const std::string& pattern) {
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return util::SysError("realpath", dir, errno);
  std::string templ = util::Join(real, pattern + "XXXXXX");
  // mkdtemp replaces the six X in place, so `templ` then holds the name of the new folder. `dir`
  // must exist already, or realpath fails.
  if (mkdtemp(templ.data()) == nullptr) return util::SysError("mkdir", templ, errno);
  return templ;
}

// With only /opt present, "/opt/a/b" gives "/opt/a/b" and "/opt/a", an order in which they can be
// removed one by one. The search also stops when lstat fails for another reason than ENOENT, so a
// folder whose state is unknown is not listed.
std::vector<std::string> MissingFolders(const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string d = dir; d != "/" && d != "."; d = util::Dir(d)) {
    struct stat st;
    if (lstat(d.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(d);
  }
  return missing;
}

// A file gives false, and so does a link, even one to an empty folder. A folder that cannot be
// opened is an error, not an answer.
Result<bool> IsMissingOrEmpty(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return util::SysError("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return false;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return util::SysError("open", path, errno);
  bool empty = true;
  while (const dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

bool ResolvesInside(const std::string& root, const std::string& rel, const std::string& final_root) {
  // Walks the path one part at a time inside `root`, the way the kernel
  // would after installation, so that a chain of links that are each
  // harmless on their own ("a -> sub/..", "b -> a/..") is still caught.
  std::vector<std::string> cur;
  // `cur` holds the parts resolved so far and `pending` those still to walk. For the link lib/l
  // with target "../bin/x", `cur` goes from [lib, l] to [lib], [] and [bin, x], which is inside. A
  // target "../../x" meets ".." with `cur` empty and is outside.
  std::deque<std::string> pending = splitPath(rel);
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (cur.empty()) return false;
      cur.pop_back();
      continue;
    }
    cur.push_back(part);
    const std::string here = joinParts(root, cur);
    struct stat st;
    // A part that does not exist is kept as a plain name, so a dangling link passes as long as its
    // path stays inside.
    if (lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // Ends loops such as "a -> a", which would otherwise run forever. The limit of 40 equals that
    // of Linux; beyond it the link counts as leading outside.
    if (++hops > 40) return false;
    Result<std::string> target = readLink(here);
    if (!target) return false;
    // A relative target starts from the folder that holds the link, so the link's own name is
    // dropped first.
    cur.pop_back();
    std::deque<std::string> next;
    if (!target->empty() && (*target)[0] == '/') {
      const std::string t = util::Clean(*target);
      // The added slash keeps "/opt/hello2" from passing as part of "/opt/hello".
      if (t != final_root && t.rfind(final_root + "/", 0) != 0) return false;
      cur.clear();
      // With final root /opt/hello, the target /opt/hello/bin/x leaves "/bin/x", which is walked
      // from the top of `root`, where that file lies before installation.
      next = splitPath(t.substr(final_root.size()));
    } else {
      next = splitPath(*target);
    }
    // Put in front, so that the target is walked before the parts that followed the link.
    pending.insert(pending.begin(), next.begin(), next.end());
  }
  return true;
}

Result<std::string> FindEscapingLink(const std::string& root, const std::string& final_root) {
  // Paths on the stack are relative to `root`, and "" stands for `root` itself. Only real folders
  // are pushed, never links to folders, so the walk cannot run in circles.
  std::vector<std::string> stack = {""};
  while (!stack.empty()) {
    const std::string rel = stack.back();
    stack.pop_back();
    const std::string dir_path = rel.empty() ? root : root + "/" + rel;
    DIR* dir = opendir(dir_path.c_str());
    if (dir == nullptr) return util::SysError("open", dir_path, errno);
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    for (const std::string& n : names) {
      const std::string child = rel.empty() ? n : rel + "/" + n;
      const std::string full = root + "/" + child;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) return util::SysError("lstat", full, errno);
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(child);
      } else if (S_ISLNK(st.st_mode) && !ResolvesInside(root, child, final_root)) {
        Result<std::string> target = readLink(full);
        // Stops at the first hit in the order of the walk; with several such links, which one is
        // reported depends on readdir.
        return child + " -> " + (target ? *target : std::string("?"));
      }
    }
  }
  return std::string();
}

}  // namespace talvex::soft
