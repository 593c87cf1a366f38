// talvex-docgen: writes the manual pages of the talvex command tree. Run at
// build time; the pages describe the tree this very build links.
//
//   talvex-docgen [--date YYYY-MM-DD] DIR
//
// The date printed in the pages comes from SOURCE_DATE_EPOCH when it is set,
// else from --date, so that two builds of one source give identical pages.
// What each command reads and writes and the variables it heeds come with
// the command itself (man_files, man_environment on its record).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/man.h"
#include "cmd/root.h"

#ifndef TALVEX_VERSION
#error "TALVEX_VERSION must be defined by the build"
#endif

int main(int argc, char** argv) {
  std::string date = "1970-01-01";
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--date" && i + 1 < argc) {
      date = argv[++i];
    } else if (dir.empty() && !arg.empty() && arg[0] != '-') {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: talvex-docgen [--date YYYY-MM-DD] DIR\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: talvex-docgen [--date YYYY-MM-DD] DIR\n");
    return 2;
  }

  talvex::cli::ManOptions opts;
  opts.section = "8";
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  opts.date = talvex::cli::ManDate(epoch != nullptr ? epoch : "", date);
  opts.source = std::string("talvex ") + TALVEX_VERSION;
  opts.manual = "talvex Manual";
  opts.exit_status = {
      {"0", "The command succeeded, or help was printed."},
      {"1", "The command line was refused, the command failed, the log could not be opened, or a command that needs root was run by another user."},
  };

  auto root = talvex::cmd::NewRootCmd();
  if (talvex::Error e = talvex::cli::GenerateManPages(*root, opts, dir)) {
    std::fprintf(stderr, "talvex-docgen: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
