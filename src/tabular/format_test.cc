/*
 * Checks that names parse back to their formats, that refusals list the allowed names in the order
 * given, and that one small table comes out right in each format.
 */
#include "tabular/format.h"

#include <gtest/gtest.h>

namespace talvex::tabular {
namespace {

TEST(FormatTest, ParseAndWrite) {
  for (Format f : {Format::Table, Format::JSON, Format::YAML, Format::CSV})
    EXPECT_EQ(*ParseFormat(FormatName(f)), f);
  EXPECT_EQ(ParseFormat("xml").error().message(), "不支持的输出格式: xml (可选: table, json, yaml, csv)");
  EXPECT_EQ(ParseFormat("JSON").error().message(), "不支持的输出格式: JSON (可选: table, json, yaml, csv)");
  EXPECT_EQ(ParseFormat("table", {Format::YAML, Format::JSON}).error().message(),
            "不支持的输出格式: table (可选: yaml, json)");
  EXPECT_EQ(*ParseFormat("json", {Format::YAML, Format::JSON}), Format::JSON);

  const Table t{{"name", "cpus"}, {{Value::Text("cn1"), Value::Int(2)}}};
  // NAME is the widest cell of its column at 4, so cn1 gets 4 - 3 + 3 = 4 blanks.
  EXPECT_EQ(Write(t, Format::Table), "NAME   CPUS\ncn1    2\n");
  EXPECT_EQ(Write(t, Format::JSON), "[\n  {\n    \"name\": \"cn1\",\n    \"cpus\": 2\n  }\n]\n");
  EXPECT_EQ(Write(t, Format::YAML), "- name: cn1\n  cpus: 2\n");
  EXPECT_EQ(Write(t, Format::CSV), "name,cpus\ncn1,2\n");
}

}  // namespace
}  // namespace talvex::tabular
