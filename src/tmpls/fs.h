// FS: the read-only file tree of built-in templates, fixed at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace talvex::tmpls {

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

class FS {
 public:
  // The entries of a directory ("." is the top), in ascending byte order.
  Result<std::vector<DirEntry>> ReadDir(std::string_view dir) const;
  // The bytes of a file; the error of a missing entry satisfies IsNotExist.
  Result<std::string_view> ReadFile(std::string_view name) const;
};

// True for the error ReadFile gives when no entry has that name (names that
// are no valid path inside the tree, such as "../x", included).
bool IsNotExist(const Error& err);

// The built-in tree.
const FS& Embedded();

}  // namespace talvex::tmpls
