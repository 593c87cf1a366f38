/*
 * Tests that escaped names have the exact expected text and read back to the same bytes, that
 * malformed escaped text is refused, and which strings count as printable. Checking the text as
 * well as the round trip catches a mistake made alike in both directions.
 */
#include "soft/pathtext.h"

#include <gtest/gtest.h>

namespace talvex::soft {
namespace {

TEST(PathTextTest, EscapeRoundTrips) {
  // The NUL case gives its length, 4, because a string made from the literal alone would stop at
  // "nul".
  struct Case {
    std::string raw, escaped;
  } cases[] = {
      {"bin/hello", "bin/hello"},
      {"my file", "my\\x20file"},
      {"line\nbreak\ttab", "line\\x0abreak\\x09tab"},
      {"back\\slash", "back\\\\slash"},
      {"\\x41", "\\\\x41"},  // looks like an escape, is not one
      {"中文/文件", "中文/文件"},
      {"latin1-\xe9t\xe9", "latin1-\\xe9t\\xe9"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"cut-\xe4\xb8", "cut-\\xe4\\xb8"},        // a sequence cut short
      {"over\xc0\xaf", "over\\xc0\\xaf"},        // overlong "/"
      {"surr\xed\xa0\x80", "surr\\xed\\xa0\\x80"},  // a surrogate
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapePath(c.raw), c.escaped) << c.escaped;
    std::optional<std::string> back = UnescapePath(c.escaped);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(back) << c.escaped;
    EXPECT_EQ(*back, c.raw) << c.escaped;
  }
}

TEST(PathTextTest, UnescapeRejectsWhatEscapeNeverWrites) {
  for (std::string bad : {"a b", "a\\", "a\\x4", "a\\xZZ", "a\\X41", "a\\n", "tab\there",
                          "raw\xe9", "a\\x4G"}) {
    EXPECT_FALSE(UnescapePath(bad)) << bad;
  }
}

TEST(PathTextTest, PrintableUtf8) {
  // The space passes here although EscapePath would escape it.
  EXPECT_TRUE(IsPrintableUtf8("/opt/my app {1}/中文"));
  EXPECT_FALSE(IsPrintableUtf8("/opt/a\nb"));
  EXPECT_FALSE(IsPrintableUtf8("/opt/\xe9"));
  EXPECT_FALSE(IsPrintableUtf8("/opt/\x7f"));
}

}  // namespace
}  // namespace talvex::soft
