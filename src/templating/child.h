// Running a checking program to its end with its output captured and a time
// limit, never through a shell: what a validator needs, where the program's
// words must reach it exactly and a hung program must not hang the render.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::templating {

struct ChildLimits {
  std::chrono::milliseconds timeout{60'000};
  // Output beyond this is read and dropped, so a chatty program can neither
  // fill memory nor block on a full pipe.
  size_t max_output = 64 * 1024;
};

struct ChildResult {
  int exit_status = -1;    // the exit code, when the program exited
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed at the time limit
  std::string output;      // standard output and error, interleaved as written
  bool truncated = false;  // output went past max_output
};

// Where the program named `name` would run from: a name with a slash as it
// stands, else the first PATH entry holding an executable file of that name.
// Relative PATH entries are passed over: a program planted in the current
// folder under a well-known name must not be what runs. Empty when there is
// none.
std::string FindProgram(const std::string& name);

// Runs `path` with `argv` (argv[0] included) in the folder held open by
// `dir_fd` (-1: the current one), standard input the null device, its own
// process group so that a time limit also ends what it started. Fails only
// when it cannot be started ("fork/exec PATH: reason") or waited for; how it
// ended is in the result.
Result<ChildResult> RunChild(const std::string& path, const std::vector<std::string>& argv, int dir_fd,
                             const ChildLimits& limits = {});

}  // namespace talvex::templating
