/*
 * Looks a uid up in the user database, with its decimal digits as the fallback.
 */
#include "util/user.h"

#include <pwd.h>

namespace talvex::util {

std::string UserName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // An unknown uid also returns 0, with `found` null; the name lies in `buf`, hence the copy.
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

}  // namespace talvex::util
