/*
 * Checks the escaping of single strings against a table, then the way a formatted log line applies
 * it to its values but not to its format text.
 */
#include "log/escape.h"

#include <gtest/gtest.h>

#include "log/logger.h"

namespace talvex::log {
namespace {

TEST(EscapeControlsTest, ControlsAreEscapedAndTextStays) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The NUL case passes its length of 7, since a string built from the bare literal would stop
  // after "nul".
  const Case cases[] = {
      {"", ""},
      {"/var/lib/talvex", "/var/lib/talvex"},
      {"数据库 ✅ 'x' \"y\" C:\\dir", "数据库 ✅ 'x' \"y\" C:\\dir"},
      {"x\n2026-01-01 00:00:00 [INFO] FORGED", "x\\n2026-01-01 00:00:00 [INFO] FORGED"},
      {"a\tb\rc\vd\fe\af\bg", "a\\tb\\rc\\vd\\fe\\af\\bg"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"bad \xff\xfe end", "bad \\xff\\xfe end"},
      {"cut \xe6\x95", "cut \\xe6\\x95"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD is text
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

// Only the values are escaped: the message's own line breaks stay.
TEST(EscapeControlsTest, LineValuesEscapeTextButNotTheFormat) {
  const std::string path = "x\ny";
  const char* raw = "a\tb";
  // The std::string, the C string and the single character are escaped; the number and the bool
  // print as usual. The character '\n' comes out as a backslash and an n.
  EXPECT_EQ(detail::FormatLine("已加载\n{} {} {} {} {}", detail::LineValue(path), detail::LineValue(raw),
                               detail::LineValue(42), detail::LineValue(true), detail::LineValue('\n')),
            "已加载\nx\\ny a\\tb 42 true \\n");
}

}  // namespace
}  // namespace talvex::log
