// libFuzzer target for the command-line framework: the input is a command
// line, one word per line, run against the demo tree with its outputs
// thrown away. Any crash, hang or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/demo_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* devnull = std::fopen("/dev/null", "w");
  talvex::cli::Args args;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(word);

  auto tree = talvex::cli::NewDemoTree();
  tree->root->SetOutput(devnull, devnull);
  (void)tree->root->Execute(args);
  return 0;
}
