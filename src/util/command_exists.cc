/*
 * Resolves a command name to a path by testing candidates in PATH order, and CommandExists reduces
 * the same search to yes or no. Candidates that fail the check are passed over without keeping
 * their reason; only a name with a slash reports its errno.
 */
#include "util/command_exists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/format.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::util {

namespace {

// 0 when `path` is a non-directory the effective user may execute, else the
// reason as an errno value.
int checkExecutable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // AT_EACCESS tests the effective IDs; by default the real ones would be used.
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace

Result<std::string> LookPath(const std::string& cmd) {
  if (cmd.find('/') != std::string::npos) {
    if (int err = checkExecutable(cmd)) return SysError("exec:", Quote(cmd), err);
    return cmd;
  }
  const char* env = std::getenv("PATH");
  // An unset PATH is treated like an empty one: no folder is searched, not even the current one.
  const std::string path_list = env ? env : "";
  if (!path_list.empty()) {
    size_t start = 0;
    while (true) {
      const size_t colon = path_list.find(':', start);
      const std::string entry =
          path_list.substr(start, colon == std::string::npos ? colon : colon - start);
      const std::string dir = entry.empty() ? std::string(".") : entry;
      const std::string candidate = Join(dir, cmd);
      if (checkExecutable(candidate) == 0) {
        // Returns at once instead of trying later entries, so a relative match hides an absolute
        // one further on.
        if (candidate[0] != '/') {
          return Errorf("exec: {}: cannot run executable found relative to current directory",
                        Quote(cmd));
        }
        return candidate;
      }
      // Tested after the entry is used, so the text behind the last colon counts too: "/bin:"
      // yields "/bin" and then ".".
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return Errorf("exec: {}: executable file not found in $PATH", Quote(cmd));
}

bool CommandExists(const std::string& cmd) { return LookPath(cmd).ok(); }

}  // namespace talvex::util
