// The yes/no question asked before a forced re-initialisation.
#pragma once

#include <unistd.h>

#include <string_view>

namespace talvex::db {

// Asks `prompt` followed by " [y/n]" (an info line) up to `maxAttempts`
// times, reading one line per attempt from `fd` through one buffered reader.
// An empty answer, "n" or "no" is false at once, "y" or "yes" true (blanks
// around and letter case do not matter); anything else is asked again. End
// of input or a read error uses an attempt up, and so does a last line
// without a line feed. False once the attempts are used up.
bool ConfirmWithRetry(std::string_view prompt, int maxAttempts, int fd = STDIN_FILENO);

}  // namespace talvex::db
