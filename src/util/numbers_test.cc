/*
 * Runs ParseInt and ParseBool over tables of accepted and refused texts and pins the wording of
 * both kinds of ParseInt error.
 */
#include "util/numbers.h"

#include <gtest/gtest.h>

namespace talvex::util {
namespace {

TEST(NumbersTest, ParseInt) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  };
  // For refused texts want is only a filler. "0x_ff" passes because the prefix counts as something
  // before the underscore, while "_1" has nothing there and "1_" nothing after. Both ends of the
  // 64-bit range are accepted, and one past the maximum is not.
  const Case cases[] = {
      {"0", true, 0},        {"42", true, 42},      {"-5", true, -5},
      {"+7", true, 7},       {"0x10", true, 16},    {"0X1f", true, 31},
      {"0o17", true, 15},    {"0b101", true, 5},    {"017", true, 15},
      {"1_000", true, 1000}, {"0x_ff", true, 255},  {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"", false, 0},        {"-", false, 0},       {"0x", false, 0},
      {"08", false, 0},      {"12a", false, 0},     {"1__0", false, 0},
      {"_1", false, 0},      {"1_", false, 0},      {"9223372036854775808", false, 0},
      {" 1", false, 0},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in);
    EXPECT_EQ(r.ok(), c.ok) << c.in;
    if (r.ok() && c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
  EXPECT_EQ(ParseInt("12a").error().message(), "parsing \"12a\": invalid syntax");
  EXPECT_EQ(ParseInt("9223372036854775808").error().message(),
            "parsing \"9223372036854775808\": value out of range");
}

TEST(NumbersTest, ParseBool) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  // "tRUE" is refused because only the listed spellings count; letter case is not folded.
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(ParseBool(bad).ok()) << bad;
}

}  // namespace
}  // namespace talvex::util
