/*
 * Copies the file byte for byte through stream-buffer iterators, which skip no whitespace.
 */
#include "testing/read_all.h"

#include <fstream>
#include <iterator>

namespace talvex::test {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace talvex::test
