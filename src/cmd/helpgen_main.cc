// talvex-helpgen: writes the help texts of the talvex command tree as a C++
// source file for the program to answer help requests from. Run at build
// time, so the texts are those of the tree this very build links.
//
//   talvex-helpgen FILE
#include <cstdio>

#include "cli/static_help.h"
#include "cmd/root.h"
#include "util/fs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: talvex-helpgen FILE\n");
    return 2;
  }
  auto root = talvex::cmd::NewRootCmd();
  const talvex::cli::StaticHelpTable table = talvex::cli::StaticHelpEntries(*root);
  const std::string source =
      talvex::cli::StaticHelpSource(table.entries, "cmd/help_texts.h", "talvex::cmd::kHelpTexts");
  if (talvex::Error e = talvex::util::WriteFileAtomic(argv[1], source)) {
    std::fprintf(stderr, "talvex-helpgen: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
