/*
 * Table-driven checks of parsing, refusal and formatting. The formatting cases also parse their
 * expected text back, which ties the two functions together: a change to the units or the output
 * form of one must suit the other.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::util {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(DurationTest, ParsesWhatOperatorsWrite) {
  struct Case {
    std::string text;
    nanoseconds want;
  };
  // Units add up: "2m3.5s" is 120000 ms + 3500 ms = 123500 ms. Both "7us" and the micro-sign
  // spelling give 7000 ns.
  const std::vector<Case> cases = {
      {"0", nanoseconds(0)},
      {"90s", seconds(90)},
      {"30m", minutes(30)},
      {"1h", hours(1)},
      {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},
      {"2m3.5s", milliseconds(123500)},
      {"500ms", milliseconds(500)},
      {"7us", nanoseconds(7000)},
      {"7\xC2\xB5s", nanoseconds(7000)},
      {"12ns", nanoseconds(12)},
      {".5s", milliseconds(500)},
      {"+1m", minutes(1)},
      {"-1m", minutes(-1)},
  };
  for (const Case& c : cases) {
    Result<nanoseconds> got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(DurationTest, RefusesOtherText) {
  // The last two fail at different steps. Twenty nines overflow the 64-bit digit sum, while
  // 3000000 fits but makes 1.08e19 ns, above the int64_t limit of about 9.22e18. In "1h 30m" the
  // space is where the next number must start.
  for (const std::string text : {"", "30", "1.5", "5x", "m", "1h 30m", "-", ".s", "1e3s",
                                 "99999999999999999999h", "3000000h"}) {
    Result<nanoseconds> got = ParseDuration(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), "invalid duration \"" + text + "\"");
  }
}

TEST(DurationTest, FormatsTheShortestReadableForm) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  // Hours are the largest unit, so 26 hours stay "26h", and once minutes appear the lower units
  // are written even when zero.
  const std::vector<Case> cases = {
      {nanoseconds(0), "0s"},         {minutes(30), "30m0s"},
      {hours(1), "1h0m0s"},           {seconds(90), "1m30s"},
      {milliseconds(1500), "1.5s"},   {milliseconds(500), "500ms"},
      {nanoseconds(1500), "1.5\xC2\xB5s"}, {nanoseconds(12), "12ns"},
      {-seconds(5), "-5s"},           {hours(26) + seconds(1), "26h0m1s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
    Result<nanoseconds> back = ParseDuration(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->count(), c.d.count()) << c.want;
  }
}

}  // namespace
}  // namespace talvex::util
