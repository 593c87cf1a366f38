#include <cstdio>
#include <exception>

#include "cmd/help_texts.h"
#include "cmd/root.h"
#include "soft/interrupt.h"

int main(int argc, char** argv) {
  // A plain help request, and the completion of a sub-command's or a flag's
  // name, are answered from the texts the build wrote, before anything is
  // built: they are what a user at the prompt waits for most often.
  const std::span<const char* const> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const talvex::cli::StaticHelp* help = talvex::cli::FindStaticHelp(talvex::cmd::kHelpTexts, words)) {
    std::fwrite(help->text.data(), 1, help->text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (const std::optional<std::string> answer = talvex::cli::FindStaticCompletion(talvex::cmd::kHelpTexts, words)) {
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // The last resort: no exception may end the process with a core dump and
  // half a job left on disk. Catching it here unwinds the stack, so the
  // cleanup that destructors do on the way (an install's staging and build
  // folders) runs first.
  try {
    const int status = talvex::cmd::Main(argc, argv);
    // Work stopped by SIGINT, SIGTERM or SIGHUP ends with the status a
    // shell gives a process killed by that signal.
    if (status != 0)
      if (const int sig = talvex::soft::CaughtSignal(); sig != 0) return 128 + sig;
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
