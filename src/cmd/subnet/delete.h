// `talvex subnet delete NAME`: refused while an interface is on it.
#pragma once

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::subnet {

struct DeleteOptions {
  std::string name;  // the NAME argument
  std::string zone;  // --dns-zone: picks the subnet when its name recurs in several zones
};

Error runDelete(const DeleteOptions& opts, Session& session);

}  // namespace talvex::cmd::subnet
