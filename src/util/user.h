// The names of users, for messages and records that name who owns or did
// something.
#pragma once

#include <sys/types.h>

#include <string>

namespace talvex::util {

// The user name of `uid` from the system's user database, or the number
// when it has none.
std::string UserName(uid_t uid);

}  // namespace talvex::util
