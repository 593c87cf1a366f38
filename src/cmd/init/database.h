// `talvex init database`: creates the cluster database, or re-creates it
// after a confirmation.
#pragma once

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::init {

struct DatabaseOptions {
  bool force = false;  // --force, -f
};

// The action: the superuser check, then the schema in the session's
// database. An existing file without force ends in a silent exit.
Error runDatabase(const DatabaseOptions& opts, Session& session);

}  // namespace talvex::cmd::init
