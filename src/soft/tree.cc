#include "soft/tree.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "util/fs.h"
#include "util/path.h"

namespace talvex::soft {

namespace {

int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
  const int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
  return rc == 0 || errno == ENOENT ? 0 : errno;
}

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
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

Error RemoveAll(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return util::SysError("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return util::SysError("remove", path, errno);
    return {};
  }
  const int rc = nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (rc != 0) return util::SysError("remove", path, rc > 0 ? rc : errno);
  return {};
}

Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return util::Clean(path);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return util::SysError("getcwd", ".", errno);
  return util::Join(buf, path);
}

Result<std::string> MakeTempDir(const std::string& dir, const std::string& pattern) {
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return util::SysError("realpath", dir, errno);
  std::string templ = util::Join(real, pattern + "XXXXXX");
  if (mkdtemp(templ.data()) == nullptr) return util::SysError("mkdir", templ, errno);
  return templ;
}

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
    if (lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > 40) return false;
    Result<std::string> target = readLink(here);
    if (!target) return false;
    cur.pop_back();
    std::deque<std::string> next;
    if (!target->empty() && (*target)[0] == '/') {
      const std::string t = util::Clean(*target);
      if (t != final_root && t.rfind(final_root + "/", 0) != 0) return false;
      cur.clear();
      next = splitPath(t.substr(final_root.size()));
    } else {
      next = splitPath(*target);
    }
    pending.insert(pending.begin(), next.begin(), next.end());
  }
  return true;
}

Result<std::string> FindEscapingLink(const std::string& root, const std::string& final_root) {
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
        return child + " -> " + (target ? *target : std::string("?"));
      }
    }
  }
  return std::string();
}

}  // namespace talvex::soft
