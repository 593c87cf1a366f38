// The order in which the inventory lists names: runs of digits compare as
// numbers, so cn2 comes before cn10 and r2n10 before r10n1; everything else
// compares byte by byte.
#pragma once

#include <string_view>

namespace talvex::inventory {

// Negative, zero or positive. Names whose digit runs differ only in leading
// zeros (cn01, cn1) compare equal here.
int NaturalCompare(std::string_view a, std::string_view b);

// A strict total order: natural order, and byte order between names that
// natural order finds equal, so that a sort gives one result.
struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const {
    const int c = NaturalCompare(a, b);
    return c != 0 ? c < 0 : a < b;
  }
};

}  // namespace talvex::inventory
