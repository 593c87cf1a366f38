/*
 * Checks the translation of statement text and the quoting of names, with no server involved. Two
 * of the tests are tables of inputs run through TranslateStatement: one lists accepted texts with
 * the expected text, parameter numbers and count, the other lists refused texts with the exact
 * message. A new rule of the scanner is best covered by a row in one of these tables.
 */
#include "db/mysql_sql.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::db {
namespace {

TEST(TranslateStatementTest, NumbersParametersAsSQLiteDoes) {
  struct Case {
    const char* sql;
    const char* want;
    std::vector<int> uses;
    int count;
  };
  const std::vector<Case> cases = {
      {"SELECT 1", "SELECT 1", {}, 0},
      {"SELECT ?, ?", "SELECT ?, ?", {1, 2}, 2},
      {"SELECT ?2, ?1, ?2", "SELECT ?, ?, ?", {2, 1, 2}, 2},
      // A bare "?" takes one more than the largest number so far.
      {"SELECT ?3, ?", "SELECT ?, ?", {3, 4}, 4},
      {"SELECT ?12+1", "SELECT ?+1", {12}, 12},
      {"SELECT :a, :b, :a", "SELECT ?, ?, ?", {1, 2, 1}, 2},
      {"SELECT ?1, :a", "SELECT ?, ?", {1, 2}, 2},
      // Not parameters: in texts, quoted names, comments, assignments,
      // server variables.
      {"SELECT '?', 'it''s ?', 'a\\'?', \"?\", `?`", "SELECT '?', 'it''s ?', 'a\\'?', \"?\", `?`", {}, 0},
      {"SELECT 1 -- ?\n, 2 # ?\n, /* ? */ 3", "SELECT 1 -- ?\n, 2 # ?\n, /* ? */ 3", {}, 0},
      {"SELECT 5--?", "SELECT 5--?", {1}, 1},
      {"SET @a := ?, @@x = $y", "SET @a := ?, @@x = $y", {1}, 1},
      {"SELECT a:b", "SELECT a:b", {}, 0},
      // A trailing ";" and what follows it may be dropped; nothing else.
      {"SELECT ?;", "SELECT ?", {1}, 1},
      {"SELECT 1 ; -- done\n ;", "SELECT 1 ", {}, 0},
  };
  // Each assertion prints the SQL of its row, since the line number alone would not tell which row
  // failed.
  for (const Case& c : cases) {
    DBResult<MySQLStatementText> got = TranslateStatement(c.sql);
    // The ASSERT leaves the test at the first refused text, because the lines below dereference
    // the result.
    ASSERT_TRUE(got) << c.sql << ": " << got.error().message();
    EXPECT_EQ(got->sql, c.want) << c.sql;
    EXPECT_EQ(got->uses, c.uses) << c.sql;
    EXPECT_EQ(got->count, c.count) << c.sql;
  }
}

// ":name" takes 1, "?5" raises the count to 5, and so ":other" takes 6. The explicit number enters
// no name, which leaves two entries.
TEST(TranslateStatementTest, NamesKeepTheirPrefix) {
  DBResult<MySQLStatementText> got = TranslateStatement("SELECT :name, ?5, :other");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->names.size(), 2u);
  EXPECT_EQ(got->names[0], (std::pair<std::string, int>{":name", 1}));
  EXPECT_EQ(got->names[1], (std::pair<std::string, int>{":other", 6}));
}

// The messages are compared whole, so a change to their wording in the translator has to be made
// here as well. The row ending in 'x' shows that quoted text after the ";" counts as a second
// statement.
TEST(TranslateStatementTest, RefusesWhatIsNotOneStatement) {
  struct Case {
    const char* sql;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"", "SQL 文本中没有语句"},
      {"  -- nothing\n /* at all */ ;", "SQL 文本中没有语句"},
      {"SELECT 1; SELECT 2", "SQL 文本含有不止一条语句"},
      {"SELECT 1; 'x'", "SQL 文本含有不止一条语句"},
      {"SELECT ?0", "参数编号超出范围: ?0 (应在 ?1 与 ?32766 之间)"},
      {"SELECT ?32767", "参数编号超出范围: ?32767 (应在 ?1 与 ?32766 之间)"},
  };
  for (const Case& c : cases) {
    DBResult<MySQLStatementText> got = TranslateStatement(c.sql);
    ASSERT_FALSE(got) << c.sql;
    EXPECT_EQ(got.error().kind(), ErrorKind::kMisuse) << c.sql;
    EXPECT_EQ(got.error().message(), c.error) << c.sql;
  }
  // An unclosed quote hides the ";": one statement, for the server to refuse.
  EXPECT_TRUE(TranslateStatement("SELECT 'a; SELECT 2"));
}

TEST(QuoteIdentifierTest, DoublesBackquotes) {
  // The dot stays inside one pair of backquotes: the argument is a single name, not a database and
  // a table.
  EXPECT_EQ(QuoteIdentifier("talvex.db"), "`talvex.db`");
  EXPECT_EQ(QuoteIdentifier("a`b"), "`a``b`");
}

}  // namespace
}  // namespace talvex::db
