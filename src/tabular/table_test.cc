/*
 * Checks the text, CSV and list-of-maps forms of a table against exact results, mostly on one
 * shared sample with nulls, a CJK name and a row that is too short.
 */
#include "tabular/table.h"

#include <gtest/gtest.h>

namespace talvex::tabular {
namespace {

Table Nodes() {
  Table t;
  t.columns = {"name", "ip", "mac", "cpus", "serve_dns", "os"};
  t.rows = {
      {Value::Text("cn01"), Value::Text("10.1.0.1"), Value::Text("aa:bb:cc:dd:ee:01"), Value::Int(64),
       Value::Bool(true), Value::Text("rocky9")},
      {Value::Text("gpu-long-name"), Value(), Value(), Value::Int(128), Value::Bool(false), Value()},
      {Value::Text("节点3"), Value::Text("10.1.0.3")},  // a short row ends in nulls
  };
  return t;
}

TEST(TableTest, AlignedText) {
  // gpu-long-name makes the first column 13 wide, so IP starts after 13 + 3 = 16 columns. 节点3
  // takes 2 + 2 + 1 = 5 of them and is followed by 11 blanks.
  EXPECT_EQ(WriteText(Nodes()),
            "NAME            IP         MAC                 CPUS   SERVE_DNS   OS\n"
            "cn01            10.1.0.1   aa:bb:cc:dd:ee:01   64     true        rocky9\n"
            "gpu-long-name                                  128    false\n"
            "节点3           10.1.0.3\n");
  EXPECT_EQ(WriteText(Table{{"name", "ip"}, {}}), "NAME   IP\n");
  EXPECT_EQ(WriteText(Table{}), "");
  // A cell never breaks its line; a nested value is one-line JSON.
  Table odd{{"a", "b"},
            {{Value::Text("x\ny\t\x01\xff"), Value::List({Value::Text("p"), Value::Int(1)})},
             {Value::Text("中文中文中文"), Value::Map({{"k", Value()}})}}};
  // The first cell is 14 columns wide once escaped: 1 + 2 + 1 + 2 + 4 + 4. Six CJK characters take
  // 12, hence 14 - 12 + 3 = 5 blanks.
  EXPECT_EQ(WriteText(odd),
            "A                B\n"
            "x\\ny\\t\\x01\\xFF   [\"p\",1]\n"
            "中文中文中文     {\"k\":null}\n");
}

TEST(TableTest, CSV) {
  // The short row still gets six fields: four empty ones follow its address.
  EXPECT_EQ(WriteCSV(Nodes()),
            "name,ip,mac,cpus,serve_dns,os\n"
            "cn01,10.1.0.1,aa:bb:cc:dd:ee:01,64,true,rocky9\n"
            "gpu-long-name,,,128,false,\n"
            "节点3,10.1.0.3,,,,\n");
  struct Case {
    Value cell;
    const char* want;
  };
  const Case cases[] = {
      {Value::Text("plain"), "plain"},
      {Value::Text(""), "\"\""},  // apart from null, which is an empty field
      {Value(), ""},
      {Value::Text("a,b"), "\"a,b\""},
      {Value::Text("say \"hi\""), "\"say \"\"hi\"\"\""},
      {Value::Text("l1\nl2"), "\"l1\nl2\""},
      {Value::Text("cr\r"), "\"cr\r\""},
      {Value::Text(" pad "), "\" pad \""},
      {Value::Text("中文"), "中文"},
      {Value::Int(-3), "-3"},
      {Value::List({Value::Text("a"), Value::Text("b")}), "\"[\"\"a\"\",\"\"b\"\"]\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteCSV(Table{{"k"}, {{c.cell}}}), std::string("k\n") + c.want + "\n");
  EXPECT_EQ(WriteCSV(Table{{"a,b"}, {}}), "\"a,b\"\n");
}

TEST(TableTest, ToValueKeysEveryColumn) {
  const Value v = Nodes().ToValue();
  ASSERT_EQ(v.Items().size(), 3u);
  const Value& third = v.Items()[2];
  ASSERT_EQ(third.PairList().size(), 6u);
  EXPECT_EQ(third.Find("name")->AsText(), "节点3");
  // Find returns a pointer to a null Value here: the key is present though the row had no such
  // cell.
  EXPECT_TRUE(third.Find("os")->IsNull());
}

}  // namespace
}  // namespace talvex::tabular
