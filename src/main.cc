#include <cstdio>
#include <exception>

#include "cmd/root.h"
#include "soft/interrupt.h"

int main(int argc, char** argv) {
  // The last resort: no exception may end the process with a core dump and
  // half a job left on disk. Catching it here unwinds the stack, so the
  // cleanup that destructors do on the way (an install's staging and build
  // folders) runs first.
  try {
    const int status = talvex::cmd::Main(argc, argv);
    // Work stopped by SIGINT, SIGTERM or SIGHUP ends with the status a
    // shell gives a process killed by that signal.
    if (const int sig = talvex::soft::CaughtSignal(); sig != 0 && status != 0) return 128 + sig;
    return status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: 内部错误: %s\n", e.what());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: 内部错误: 未知异常\n");
  }
  return 1;
}
