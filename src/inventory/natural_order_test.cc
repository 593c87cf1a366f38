/*
 * Checks the sign that NaturalCompare gives for pairs of names, and the sequence that NaturalLess
 * gives when used for sorting.
 */
#include "inventory/natural_order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::inventory {
namespace {

TEST(NaturalOrderTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"cn2", "cn10", -1},
      {"cn10", "cn2", 1},
      {"cn01", "cn1", 0},
      {"cn001", "cn002", -1},
      {"r2n10", "r10n1", -1},
      {"r1n2", "r1n10", -1},
      {"cn", "cn1", -1},
      {"cn1", "cn1a", -1},
      {"cn1-ib", "cn1", 1},
      {"gpu1", "cn2", 1},
      {"a", "B", 1},  // bytes: upper case first
      {"n99999999999999999999999", "n100000000000000000000000", -1},  // past 64 bits
      {"cn0", "cn00", 0},
      {"", "", 0},
      {"", "a", -1},
  };
  for (const Case& c : cases) {
    const int got = NaturalCompare(c.a, c.b);
    // Only the sign is promised, and a text comparison may return other magnitudes, so the result
    // is reduced to -1, 0 or 1.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
  }
}

// cn001, cn01 and cn1 are equal in natural order, so byte order must settle them, whatever their
// order in the input.
TEST(NaturalOrderTest, SortGivesOneOrder) {
  std::vector<std::string> names = {"cn10", "head", "cn2", "cn1", "cn01", "gpu1", "cn001", "cn9", "cn"};
  std::sort(names.begin(), names.end(), NaturalLess());
  const std::vector<std::string> want = {"cn", "cn001", "cn01", "cn1", "cn2", "cn9", "cn10", "gpu1", "head"};
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace talvex::inventory
