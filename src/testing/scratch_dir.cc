#include "testing/scratch_dir.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/fs.h"
#include "util/path.h"

namespace talvex::test {

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "scratch folder: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

// Removes `path` and everything below it. A folder a test made unreadable
// or read-only gets its owner's permissions back first. Symbolic links are
// removed, never followed, and a file system mounted below the folder is
// left alone (its mount point stays, as rmdir refuses it).
void removeTree(const std::string& path, dev_t device) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (st.st_dev != device) return;
  chmod(path.c_str(), 0700);
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  for (const std::string& name : names) removeTree(path + "/" + name, device);
  rmdir(path.c_str());
}

}  // namespace

ScratchDir::ScratchDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + ".XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) die("mkdtemp " + templ);
  char real[PATH_MAX];
  if (realpath(templ.c_str(), real) == nullptr) die("realpath " + templ);
  path_ = real;
}

ScratchDir::~ScratchDir() {
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0) removeTree(path_, st.st_dev);
}

std::string ScratchDir::operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string ScratchDir::Write(std::string_view rel, std::string_view data, mode_t mode) const {
  const std::string file = *this / rel;
  if (util::MakeDirs(util::Dir(file), 0755)) die("mkdir " + util::Dir(file));
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) die("open " + file);
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0 || !written) die("write " + file);
  if (chmod(file.c_str(), mode) != 0) die("chmod " + file);
  return file;
}

}  // namespace talvex::test
