#include "cmd/node/list.h"

#include <gtest/gtest.h>

#include "cmd/node/test_inventory.h"
#include "tabular/format.h"

namespace talvex::cmd::node {
namespace {

using talvex::test::InventoryTest;

// The whole inventory as JSON is written row by row; it must be the very
// document the table writer makes of the same rows, and a range the rows
// of that range in name order.
TEST_F(InventoryTest, ListFormats) {
  ListOptions o;
  o.out = out_;
  o.format = "json";
  ASSERT_FALSE(runList(o, *session_));
  EXPECT_EQ(printed(), "[]\n");

  ASSERT_EQ(probe().Exec("INSERT INTO nodes (name, cpus, rack, rank, arch) VALUES ('cn10', 8, 1, 2, 'x86\"64'),"
                         " ('cn2', 4, 0, 0, NULL);"
                         "INSERT INTO networks (node_id, subnet_id, ip, mac) VALUES (1, 1, '10.1.0.10', NULL),"
                         " (1, 1, '10.1.0.11', NULL)"),
            "");
  tabular::Table t;
  t.columns = {"name", "ip", "mac", "subnet", "cpus", "rack", "rank", "arch", "os"};
  using tabular::Value;
  t.rows = {{Value::Text("cn2"), Value(), Value(), Value(), Value::Int(4), Value::Int(0), Value::Int(0), Value(), Value()},
            {Value::Text("cn10"), Value::Text("10.1.0.10"), Value(), Value::Text("cluster"), Value::Int(8), Value::Int(1),
             Value::Int(2), Value::Text("x86\"64"), Value()}};
  for (const char* f : {"json", "yaml", "csv", "table"}) {
    o.format = f;
    ASSERT_FALSE(runList(o, *session_));
    EXPECT_EQ(printed(), tabular::Write(t, *tabular::ParseFormat(f))) << f;
  }
  o.format = "json";
  o.range = "cn[10-11]";
  ASSERT_FALSE(runList(o, *session_));
  t.rows.erase(t.rows.begin());
  EXPECT_EQ(printed(), tabular::Write(t, tabular::Format::JSON));
  o.range = "cn[";
  EXPECT_TRUE(runList(o, *session_).message().starts_with("主机范围 'cn['")) << runList(o, *session_).message();
}

}  // namespace
}  // namespace talvex::cmd::node
