// Program lookup on the search path, the way a shell finds a command.
#pragma once

#include <string>

#include "util/error.h"

namespace talvex::util {

// The path at which `cmd` would be run. A name with a slash is tried as it
// stands; otherwise each PATH entry is tried in order (an empty entry is the
// current directory) and the first candidate that is not a directory and
// that the effective user may execute wins. A winner found through a
// relative PATH entry is refused: running whatever sits in the current
// directory under a well-known name is how a planted program gets run.
Result<std::string> LookPath(const std::string& cmd);

// True when LookPath succeeds.
bool CommandExists(const std::string& cmd);

}  // namespace talvex::util
