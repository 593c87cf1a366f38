/*
 * Refuses any process whose effective user id is not 0.
 */
#include "auth/auth.h"

#include <unistd.h>

namespace talvex::auth {

Error RequireRoot() {
  if (geteuid() == 0) return {};
  return Error("此操作需要 root 权限，请使用 sudo 或切换到 root 用户");
}

}  // namespace talvex::auth
