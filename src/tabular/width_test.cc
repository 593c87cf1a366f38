#include "tabular/width.h"

#include <gtest/gtest.h>

namespace talvex::tabular {
namespace {

TEST(WidthTest, TerminalColumns) {
  struct Case {
    const char* text;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},          {"cn01", 4},        {"中文", 4},       {"节点 a", 6},
      {"ｘ", 2},        {"한국", 4},        {"カナ", 4},       {"e\xcc\x81", 1},  // e + combining acute
      {"ü", 1},         {"\xf0\x9f\x98\x80", 2},                 // an emoji
      {"a\xe2\x80\x8b" "b", 2},                                    // zero-width space
      {"\xff", 1},                                                 // a bad byte, shown as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace talvex::tabular
