/*
 * Tests the database helpers themselves: paths and schema creation through TestDatabase, and the
 * text form of rows and errors through SQLiteProbe.
 */
#include "testing/database.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::test {
namespace {

TEST(TestDatabaseTest, CreatesTheSchemaOnce) {
  TestDatabase db;
  EXPECT_EQ(db.dir(), db.root().path() + "/var/lib/talvex");
  EXPECT_EQ(db.file(), db.dir() + "/talvex.db");
  EXPECT_FALSE(std::filesystem::exists(db.dir()));
  EXPECT_EQ(db.Config("mysql").Type, "mysql");

  ASSERT_FALSE(db.Create());
  SQLiteProbe probe(db.file());
  // The name filter leaves out SQLite's internal tables, so the count covers the schema's own and
  // changes when a table is added or removed.
  EXPECT_EQ(probe.One("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            "11");
  // Foreign keys are enforced on the probe's connection, as on the system's.
  EXPECT_EQ(probe.Exec("INSERT INTO aliases (node_id, alias) VALUES (9, 'a')"),
            "FOREIGN KEY constraint failed");

  // The file from the first call is still there, so a second Create is refused.
  EXPECT_EQ(db.Create().message(), "数据库文件已存在: " + db.file());
}

TEST(SQLiteProbeTest, RowsShowNullsAndEveryType) {
  SQLiteProbe probe(":memory:");
  // The second row holds an empty text and a NULL, which must stay distinguishable.
  EXPECT_EQ(probe.Rows("SELECT 1, NULL, 'x', 2.5 UNION ALL SELECT 2, '', NULL, 0"),
            (std::vector<std::string>{"1|NULL|x|2.5", "2||NULL|0"}));
  EXPECT_EQ(probe.One("SELECT 1 WHERE 0"), "<no row>");
  EXPECT_EQ(probe.Exec("SELEC"), "near \"SELEC\": syntax error");
}

}  // namespace
}  // namespace talvex::test
