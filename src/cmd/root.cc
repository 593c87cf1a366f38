#include "cmd/root.h"

namespace talvex::cmd {
int Main(int, char**) { return 0; }
}  // namespace talvex::cmd
