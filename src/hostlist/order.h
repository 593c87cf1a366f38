// The order in which node names are listed and compressed: names that share
// a pattern (the text around their last number) stay together, patterns in
// natural order, and within a pattern the numbers by value, so cn2 comes
// before cn10 and r2n01 before r10n01.
//
// Grouping by pattern, as ClusterShell's nodeset does, rather than comparing
// every run of digits left to right (sort -V), keeps cn1..cn10 apart from
// cn1-ib..cn10-ib and makes the order the same one that Compress writes:
// expanding the compressed form of a sorted list gives that list back.
#pragma once

#include <string_view>

namespace talvex::hostlist {

// Negative, zero or positive as a sorts before, equal to or after b. Zero
// only for identical texts. Runs of digits compare by value, then the
// shorter (less padded) first: cn8 < cn08 < cn9. Other text compares byte
// by byte, letter case included.
int CompareNames(std::string_view a, std::string_view b);

struct NameLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }
};

}  // namespace talvex::hostlist
