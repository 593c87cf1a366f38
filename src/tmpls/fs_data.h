// The table that the build generates from the files of tmpls/.
#pragma once

#include <string_view>

namespace talvex::tmpls::internal {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// Sorted by name, ended by an entry with an empty name.
extern const EmbeddedFile kFiles[];

}  // namespace talvex::tmpls::internal
