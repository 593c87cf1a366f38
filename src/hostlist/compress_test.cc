/*
 * Tests Compress against fixed expressions and, on generated sets, against Expand as its inverse.
 * In both tests the expected list is built by sorting the names with NameLess and removing
 * duplicates, which is what expanding the compressed form must return.
 */
#include "hostlist/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hostlist/expand.h"
#include "hostlist/name.h"
#include "hostlist/order.h"

namespace talvex::hostlist {
namespace {

// Splits at blanks and drops empty pieces, so an empty string gives an empty list. At the last
// piece end is the string's size, and stepping past it ends the loop.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(' ', start);
    const size_t end = comma == std::string::npos ? s.size() : comma;
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(CompressTest, Names) {
  struct Case {
    const char* names;  // blank-separated
    const char* want;
  };
  // Among the less obvious cases, cn098 to cn100 form one range because 100 already fills the
  // width of 3, and the number too long for a bracket stays a plain name after the bracket.
  const Case cases[] = {
      {"", ""},
      {"head", "head"},
      {"cn5", "cn5"},
      {"cn01 cn02 cn04", "cn[01-02,04]"},
      {"cn3 cn1 cn2 cn2", "cn[1-3]"},                 // a set: order and duplicates do not matter
      {"cn8 cn9 cn10 cn11", "cn[8-11]"},
      {"cn08 cn09 cn10", "cn[08-10]"},
      {"cn098 cn099 cn100", "cn[098-100]"},
      {"cn8 cn09", "cn[8,09]"},                       // different padding, no range
      {"cn1 cn3 cn5", "cn[1,3,5]"},
      {"cn1 cn2 cn1-ib cn2-ib", "cn[1-2],cn[1-2]-ib"},
      {"head cn01 cn02 gpu1", "cn[01-02],gpu1,head"},
      {"r1n01 r1n02 r2n01 r2n02", "r1n[01-02],r2n[01-02]"},
      {"r10n1 r2n1", "r2n1,r10n1"},
      {"cn cn1", "cn,cn1"},
      {"1 2 3", "[1-3]"},
      {"cn1234567890123456789 cn1 cn2", "cn[1-2],cn1234567890123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compress(Split(c.names)), c.want) << c.names;
    // Expand refuses an empty expression, so the empty set has no way back to check.
    if (*c.want == '\0') continue;
    const Expansion back = Expand(c.want);
    ASSERT_TRUE(back.ok()) << c.want << ": " << back.error->Message();
    std::vector<std::string> want = Split(c.names);
    std::sort(want.begin(), want.end(), NameLess());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(back.names, want) << c.want;
  }
}

// Sets shaped like real inventories (several patterns, paddings, gaps,
// numbers crossing a power of ten), compressed and expanded again.
TEST(CompressTest, ExpandOfCompressGivesTheSortedSet) {
  const char* prefixes[] = {"cn", "r1n", "r2n", "gpu-", "a", ""};
  const char* suffixes[] = {"", "-ib", "x"};
  // The fixed seed lets a failing round come up again on the next run.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> names;
    const int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) {
      std::string name = prefixes[rng() % 6];
      // Widths 0 and 1 both leave the number as it is; width 3 turns 7 into 007.
      const unsigned width = rng() % 4;  // 0: no padding
      // About half the values stay below 15, which makes duplicates and runs likely; the others
      // reach past 100 and 1000.
      const unsigned value = rng() % (rng() % 2 ? 15 : 1200);
      std::string digits = std::to_string(value);
      if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
      // About one name in ten goes without a number, unless the prefix is empty too, which could
      // leave no name at all.
      if (rng() % 10 != 0 || name.empty()) name += digits;
      name += suffixes[rng() % 3];
      // Drops names that Expand would refuse, such as "gpu-" with neither number nor suffix, since
      // it ends in a hyphen.
      if (ValidName(name)) names.push_back(name);
    }
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end(), NameLess());
    want.erase(std::unique(want.begin(), want.end()), want.end());

    // The names go in unsorted and with duplicates, so Compress has to deal with both.
    const std::string expr = Compress(names);
    SCOPED_TRACE(expr);
    if (want.empty()) {
      EXPECT_EQ(expr, "");
      continue;
    }
    const Expansion back = Expand(expr);
    ASSERT_TRUE(back.ok()) << back.error->Message();
    EXPECT_EQ(back.names, want);
    EXPECT_EQ(Compress(want), expr);  // the same form whatever the input order
    EXPECT_EQ(Compress(back.names), expr);
  }
}

}  // namespace
}  // namespace talvex::hostlist
