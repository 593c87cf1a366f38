/*
 * Checks ParseCSV on one text that mixes its field forms and on three it must refuse.
 */
#include "cmd/node/csv_reader.h"

#include <gtest/gtest.h>

namespace talvex::cmd::inventory_cmd {
namespace {

using Fields = std::vector<std::optional<std::string>>;

TEST(CSVReaderTest, FieldsAndLines) {
  Result<std::vector<CSVRecord>> r = ParseCSV("a,,\"\"\r\n\n\"x,\"\"y\"\"\nz\",b\nlast");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].fields, (Fields{"a", std::nullopt, ""}));
  EXPECT_EQ((*r)[1].line, 3);
  EXPECT_EQ((*r)[1].fields, (Fields{"x,\"y\"\nz", "b"}));
  EXPECT_EQ((*r)[2].line, 5);
  EXPECT_EQ((*r)[2].fields, (Fields{"last"}));
}

TEST(CSVReaderTest, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"a,b\nc\"d\n", "第 2 行: 未加引号的字段中有引号"},
      {"a,\"b\"c\n", "第 1 行: 引号后有多余的字符"},
      {"a\n\"b\nc", "第 2 行: 引号未闭合"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseCSV(text).error().message(), want) << text;
}

}  // namespace
}  // namespace talvex::cmd::inventory_cmd
