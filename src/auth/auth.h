// The superuser check of commands that change the head node.
#pragma once

#include "util/error.h"

namespace talvex::auth {

// An error unless the effective user id is 0; asked anew at every call.
Error RequireRoot();

}  // namespace talvex::auth
