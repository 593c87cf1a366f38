/*
 * Pins the exact text of the quoting, list, map and JSON helpers by comparing literal inputs with
 * literal results. Expected values carry two layers of escaping, the helper's and that of C++, so
 * "\\x01" in the source stands for four output characters.
 */
#include "util/format.h"

#include <gtest/gtest.h>

namespace talvex::util {
namespace {

TEST(FormatTest, QuoteEscapesLikeTheParserMessages) {
  EXPECT_EQ(Quote("foo"), "\"foo\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(Quote("\x01"), "\"\\x01\"");
  EXPECT_EQ(Quote("软件"), "\"软件\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(QuoteRune('x'), "'x'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
}

TEST(FormatTest, QuoteASCIIKeepsOnlyPrintableASCII) {
  EXPECT_EQ(QuoteASCII("a\"b\\c\t~"), "\"a\\\"b\\\\c\\t~\"");
  EXPECT_EQ(QuoteASCII("节"), "\"\\u8282\"");
  EXPECT_EQ(QuoteASCII("\U0001F600"), "\"\\U0001f600\"");
  // 0x7f is valid ASCII but a control byte, while 0xff can never occur in UTF-8; both take the
  // \xNN form.
  EXPECT_EQ(QuoteASCII("\x7f\xff"), "\"\\x7f\\xff\"");
  EXPECT_EQ(QuoteASCII("\u00e9"), "\"\\u00e9\"") << "printable beyond ASCII is escaped too";
  EXPECT_EQ(QuoteRuneASCII(U'节'), "'\\u8282'");
  EXPECT_EQ(QuoteRuneASCII('\''), "'\\''");
}

TEST(FormatTest, ListsAndMaps) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"autofs"}), "[autofs]");
  EXPECT_EQ(FormatList({"bin-path", "src-path"}), "[bin-path src-path]");
  EXPECT_EQ(FormatMap({}), "map[]");
  // std::map sorts its keys, so "a" comes out first though listed second.
  EXPECT_EQ(FormatMap({{"skip-db-check", "true"}, {"a", "b"}}), "map[a:b skip-db-check:true]");
}

}  // namespace
}  // namespace talvex::util

namespace talvex::util {
namespace {

TEST(AppendJSONString, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view in;
    const char* want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("\n\t\x01\0", 4), "\"\\u000a\\u0009\\u0001\\u0000\""},
      {"节点 /opt/my app", "\"节点 /opt/my app\""},
  };
  for (const Case& c : cases) {
    // The leading bracket must survive, which proves the call appends rather than overwrites.
    std::string out = "[";
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, std::string("[") + c.want) << c.in;
  }
}

}  // namespace
}  // namespace talvex::util
