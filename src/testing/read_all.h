// Reading back what the code under test wrote, for comparing it whole.
#pragma once

#include <string>

namespace talvex::test {

// The bytes of the file at `path`; "" when it cannot be read, so a test that
// must tell a missing file from an empty one checks for the file itself.
std::string ReadAll(const std::string& path);

}  // namespace talvex::test
