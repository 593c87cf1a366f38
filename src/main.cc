#include "cmd/root.h"

int main(int argc, char** argv) {
  return talvex::cmd::Main(argc, argv);
}
