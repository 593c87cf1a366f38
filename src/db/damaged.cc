#include "db/damaged.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/fs.h"

namespace talvex::db {

namespace {

// Any name that can be looked up is taken; one that cannot (for whatever
// reason) is left to the rename, which then reports why.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// rename(2) that fails with EEXIST instead of replacing the target.
int renameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

}  // namespace

bool IsDamagedCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string DamagedStamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

Result<std::string> MoveDamagedAside(const std::string& path, const std::string& stamp) {
  std::vector<std::string> sides;
  for (const char* suffix : kSideFileSuffixes) {
    if (exists(path + suffix)) sides.push_back(suffix);
  }
  for (int n = 1;; ++n) {
    const std::string target = path + ".damaged-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
    // A name whose side-file names are taken is passed over as well, so the
    // files of one move always share one suffix.
    bool taken = exists(target);
    for (const char* suffix : kSideFileSuffixes) taken = taken || exists(target + suffix);
    if (taken) continue;
    if (renameNoReplace(path, target) != 0) {
      if (errno == EEXIST) continue;  // made by someone else just now
      return util::SysError("rename", path, errno);
    }
    for (const std::string& suffix : sides) {
      if (renameNoReplace(path + suffix, target + suffix) != 0 && errno != ENOENT) {
        return util::SysError("rename", path + suffix, errno);
      }
    }
    return target;
  }
}

}  // namespace talvex::db
