// clidemo: the demo tree as a program, for driving completion scripts from a
// real shell. Its hooks and actions print nothing but what the framework prints.
#include "cli/demo_tree.h"

int main(int argc, char** argv) {
  auto tree = talvex::cli::NewDemoTree();
  const talvex::cli::Args args(argv + 1, argv + argc);
  return tree->root->Execute(args) ? 1 : 0;
}
