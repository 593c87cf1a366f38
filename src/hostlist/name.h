// Host names as the host-range expressions know them: one RFC 1123 label,
// and the split of a name into the text around its last number, which is
// what both the name order and compression group by.
//
// This library stands alone (no other talvex library, no {fmt}), so that the
// parser can be fuzzed and reused from a single folder.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvex::hostlist {

inline constexpr size_t kMaxNameLength = 63;

// Letters, digits and hyphens, 1 to 63 characters, neither first nor last a
// hyphen. Letter case is kept as given; nothing is folded.
bool ValidName(std::string_view name);

// "r1n07-ib" is {"r1n", "07", "-ib"}: the last run of digits and the text
// on either side of it. A name without digits is all prefix.
struct NameParts {
  std::string_view prefix;
  std::string_view digits;
  std::string_view suffix;
};
NameParts SplitName(std::string_view name);

}  // namespace talvex::hostlist
