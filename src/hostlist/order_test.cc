/*
 * Checks CompareNames and NameLess against one hand-sorted list, then numbers too long for a
 * machine integer, and last the name check and the split.
 */
#include "hostlist/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hostlist/name.h"

namespace talvex::hostlist {
namespace {

TEST(OrderTest, SortedList) {
  // Each name sorts strictly before the next.
  const std::vector<std::string> sorted = {
      "cn",     "cn1",    "cn2",    "cn8",    "cn08",   "cn9",    "cn10",   "cn099",
      "cn100",  "cn1-ib", "cn2-ib", "cn10-ib", "cn1a2", "cna",    "gpu1",   "gpu02",
      "head",   "r1n1",   "r1n2",   "r2n1",   "r10n1",  "r010n1", "x",      "x1y",
  };
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(CompareNames(sorted[i], sorted[i]), 0) << sorted[i];
    // Each pair is compared both ways, not only neighbours, so an order that is not transitive or
    // not symmetric shows up.
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      EXPECT_LT(CompareNames(sorted[i], sorted[j]), 0) << sorted[i] << " < " << sorted[j];
      EXPECT_GT(CompareNames(sorted[j], sorted[i]), 0) << sorted[j] << " > " << sorted[i];
    }
  }
  std::vector<std::string> shuffled = sorted;
  std::mt19937 rng(12);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::sort(shuffled.begin(), shuffled.end(), NameLess());
  // No two names compare equal, so the sort has just one possible result although std::sort is not
  // stable.
  EXPECT_EQ(shuffled, sorted);
}

TEST(OrderTest, LongNumbersCompareByValue) {
  const std::string nine(40, '9');
  // Forty nines against a 1 and forty zeros: 40 digits against 41, so the first is smaller. In the
  // next check 31 digits stand for 1, which is less than 2.
  EXPECT_LT(CompareNames("n" + nine, "n1" + std::string(40, '0')), 0);
  EXPECT_LT(CompareNames("n" + std::string(30, '0') + "1", "n2"), 0);
}

TEST(NameTest, ValidNameAndSplit) {
  for (const char* ok : {"a", "cn01", "0", "a-b", "A1"}) EXPECT_TRUE(ValidName(ok)) << ok;
  for (std::string bad : {"", "-a", "a-", "a_b", "a.b", "a b", "节点"}) EXPECT_FALSE(ValidName(bad)) << bad;
  EXPECT_TRUE(ValidName(std::string(63, 'a')));
  EXPECT_FALSE(ValidName(std::string(64, 'a')));
  const NameParts p = SplitName("r1n07-ib");
  EXPECT_EQ(p.prefix, "r1n");
  EXPECT_EQ(p.digits, "07");
  EXPECT_EQ(p.suffix, "-ib");
  EXPECT_EQ(SplitName("head").prefix, "head");
  EXPECT_TRUE(SplitName("head").digits.empty());
}

}  // namespace
}  // namespace talvex::hostlist
