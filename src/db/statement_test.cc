/*
 * Runs Statement and its connection against real SQLite databases and pins what callers may rely
 * on: how values are bound and read back, how a statement is reused, and which error comes out of
 * each kind of failure. Each test gets a fresh fixture, so rows that one test inserts are not
 * there for the next. Most tests follow the same path of preparing, binding, then calling Step for
 * rows or Exec for writes, with Reset before a statement is used again. A DBError is true when it
 * holds a failure, so ASSERT_FALSE around a call means that the call succeeded.
 */
#include "db/statement.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/sqlite_connection.h"
#include "testing/database.h"

namespace talvex::db {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use conn_ without checking
  // it.
  void SetUp() override { ASSERT_NE(conn_, nullptr); }

  // Hands over the statement itself, or null after recording a failure that shows the SQL. Callers
  // still assert on the pointer, because EXPECT_TRUE does not stop the test.
  std::unique_ptr<Statement> Prepare(const std::string& sql) {
    auto st = conn_->Prepare(sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().message();
    return st ? std::move(*st) : nullptr;
  }

  // Must stay declared before conn_, whose initializer calls it. The one row in t has id 1 and the
  // name 'a', and parent holds only id 1; the expected ids and constraint failures below depend on
  // these.
  test::ScratchSQLite db_{
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
      "  n INTEGER CHECK (n >= 0), parent_id INTEGER REFERENCES parent (id));"
      "INSERT INTO parent (id) VALUES (1);"
      "INSERT INTO t (id, name, n) VALUES (1, 'a', 1);"};
  SQLiteConnection* conn_ = db_.connection();
};

// Each value makes a round trip through SQLite: typeof gives the storage class and quote the
// literal, so binding 42 must give "integer|42". Reading the value back with a column getter alone
// could hide a wrong type, since getters convert.
TEST_F(StatementTest, BindsEveryType) {
  // SQLite's own view of the bound value: its storage class and literal.
  struct Case {
    const char* what;
    std::function<DBError(Statement&)> bind;
    std::string want;
  };
  // The smallest int64 is written as a subtraction because its magnitude does not fit the type as
  // a positive literal. The quotes inside the text case come back doubled, as SQL literals write
  // them.
  const std::vector<Case> cases = {
      {"int64", [](Statement& s) { return s.Bind(1, INT64_C(-9223372036854775807) - 1); },
       "integer|-9223372036854775808"},
      {"int", [](Statement& s) { return s.Bind(1, 42); }, "integer|42"},
      {"bool", [](Statement& s) { return s.Bind(1, true); }, "integer|1"},
      {"double", [](Statement& s) { return s.Bind(1, 2.5); }, "real|2.5"},
      {"text", [](Statement& s) { return s.Bind(1, std::string("节点 'x'")); }, "text|'节点 ''x'''"},
      {"empty text is not NULL", [](Statement& s) { return s.Bind(1, std::string_view()); },
       "text|''"},
      {"C text", [](Statement& s) { return s.Bind(1, "c"); }, "text|'c'"},
      {"null C text", [](Statement& s) { return s.Bind(1, static_cast<const char*>(nullptr)); },
       "null|NULL"},
      {"blob",
       [](Statement& s) {
         // The zero byte comes first, so a binding that stopped at a NUL would lose the whole
         // blob.
         const std::vector<std::uint8_t> b = {0x00, 0x7f, 0xff};
         return s.BindBlob(1, b);
       },
       "blob|X'007FFF'"},
      {"empty blob is not NULL", [](Statement& s) { return s.BindBlob(1, {}); }, "blob|X''"},
      {"null", [](Statement& s) { return s.BindNull(1); }, "null|NULL"},
      {"nullopt", [](Statement& s) { return s.Bind(1, std::nullopt); }, "null|NULL"},
      {"optional absent", [](Statement& s) { return s.Bind(1, std::optional<std::int64_t>()); },
       "null|NULL"},
      {"optional present", [](Statement& s) { return s.Bind(1, std::optional<std::string>("v")); },
       "text|'v'"},
      {"by name",
       [](Statement& s) { return s.Bind(s.ParameterIndex(":v"), std::int64_t{7}); }, "integer|7"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Both queries use a single parameter twice, so one bind feeds typeof and quote alike.
    // Comparing with a std::string compares the characters of the label, not two pointers.
    auto st = Prepare(tc.what == std::string("by name") ? "SELECT typeof(:v), quote(:v)"
                                                        : "SELECT typeof(?1), quote(?1)");
    ASSERT_TRUE(st);
    ASSERT_FALSE(tc.bind(*st));
    DBResult<bool> row = st->Step();
    ASSERT_TRUE(row && *row) << row.error().message();
    EXPECT_EQ(st->ColumnText(0) + "|" + st->ColumnText(1), tc.want);
  }
}

TEST_F(StatementTest, ReadsColumnsByType) {
  // The third column has a NUL in the middle, which checks that text is read by its length.
  auto st = Prepare("SELECT 42 AS i, 2.5 AS r, 'a' || char(0) || 'b' AS s, x'00ff' AS b, NULL AS z");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->ColumnCount(), 5);
  EXPECT_EQ(st->ColumnName(2), "s");
  // Column positions count from 0, unlike parameter positions, which count from 1.
  EXPECT_EQ(st->ColumnIndex("z"), 4);
  EXPECT_EQ(st->ColumnIndex("missing"), std::nullopt);
  // No row yet: every column reads as NULL.
  EXPECT_TRUE(st->IsNull(0));

  // Step gives true when there is a row to read and false when the rows are used up.
  ASSERT_TRUE(*st->Step());
  EXPECT_EQ(st->ColumnInt64(0), 42);
  EXPECT_EQ(st->ColumnDouble(1), 2.5);
  // The length is given because building the string from the bare literal would stop at the NUL
  // and leave "a".
  EXPECT_EQ(st->ColumnText(2), std::string("a\0b", 3));
  EXPECT_EQ(st->ColumnBlob(3), (std::vector<std::uint8_t>{0x00, 0xff}));
  // SQLite converts on request: the integer 42 reads as the text "42".
  EXPECT_EQ(st->ColumnText(0), "42");

  EXPECT_FALSE(st->IsNull(0));
  EXPECT_TRUE(st->IsNull(4));
  EXPECT_EQ(st->ColumnOptionalInt64(0), 42);
  EXPECT_EQ(st->ColumnOptionalInt64(4), std::nullopt);
  EXPECT_EQ(st->ColumnOptionalText(4), std::nullopt);
  EXPECT_EQ(st->ColumnOptionalDouble(1), 2.5);
  // NULL, and columns that do not exist, read as zero values.
  EXPECT_EQ(st->ColumnInt64(4), 0);
  EXPECT_EQ(st->ColumnText(4), "");
  // There are five columns, so 5 is the first position past the end; it reads as NULL like -1
  // does, without an error.
  EXPECT_TRUE(st->IsNull(5));
  EXPECT_TRUE(st->IsNull(-1));
  EXPECT_EQ(st->ColumnName(5), "");

  // The query has one row, so the second Step ends it, and the values read above are gone.
  EXPECT_FALSE(*st->Step());
  EXPECT_TRUE(st->IsNull(0)) << "no row after the last one";
}

// An optional text is the column's text form whatever its type, empty
// texts included, and nothing only for NULL or no column at all.
TEST_F(StatementTest, ReadsOptionalTexts) {
  // The blob x'6869' holds the two bytes of "hi", which come back unchanged as text.
  auto st = Prepare("SELECT NULL, '', 'a' || char(0) || 'b', 42, 2.5, x'6869'");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ColumnOptionalText(1), std::nullopt) << "no row yet";
  ASSERT_TRUE(*st->Step());
  const struct {
    int column;
    std::optional<std::string> want;
  } cases[] = {
      {0, std::nullopt}, {1, ""},   {2, std::string("a\0b", 3)}, {3, "42"},
      {4, "2.5"},        {5, "hi"}, {6, std::nullopt},           {-1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(st->ColumnOptionalText(c.column), c.want) << "column " << c.column;
    // The view must agree with the owning getter in every case, including which columns give
    // nothing.
    EXPECT_EQ(st->ColumnTextView(c.column), c.want) << "column " << c.column << " as a view";
  }
}

TEST_F(StatementTest, ReuseAfterReset) {
  auto ins = Prepare("INSERT INTO t (name, n) VALUES (?1, ?2)");
  ASSERT_TRUE(ins);
  for (int i = 0; i < 3; ++i) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so Reset comes
    // before the binds. On the first round it has nothing to undo.
    ins->Reset();
    ASSERT_FALSE(ins->Bind(1, "n" + std::to_string(i)));
    ASSERT_FALSE(ins->Bind(2, i));
    ASSERT_FALSE(ins->Exec());
    EXPECT_EQ(ins->Changes(), 1);
    // The fixture's row has id 1 and SQLite hands out the largest id plus one, so the rounds give
    // 2, 3 and 4.
    EXPECT_EQ(ins->LastInsertId(), i + 2);
  }
  // Bound values survive a reset; ClearBindings makes them NULL.
  ins->Reset();
  ASSERT_FALSE(ins->Bind(1, "kept"));
  ins->Reset();
  // Parameter 2 still holds 2 from the last round. Without this call the new row would read
  // "cleared=2" instead of "cleared=NULL".
  ins->ClearBindings();
  ASSERT_FALSE(ins->Bind(1, "cleared"));
  ASSERT_FALSE(ins->Exec());

  auto sel = Prepare("SELECT name, n FROM t WHERE id > ?1 ORDER BY id");
  ASSERT_TRUE(sel);
  // The second round must give the same rows again, which shows that Reset rewinds a query that
  // ran to its end.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sel->Reset();
    // Leaves out the fixture's own row, whose id is 1.
    ASSERT_FALSE(sel->Bind(1, 1));
    std::vector<std::string> got;
    while (*sel->Step()) {
      got.push_back(sel->ColumnText(0) + "=" +
                    (sel->IsNull(1) ? "NULL" : std::to_string(sel->ColumnInt64(1))));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"n0=0", "n1=1", "n2=2", "cleared=NULL"}));
  }
}

TEST_F(StatementTest, AFailedBindStopsTheStep) {
  auto ins = Prepare("INSERT INTO t (name) VALUES (:name)");
  ASSERT_TRUE(ins);
  // The misspelled name matches no parameter, and the index returned for it is one that Bind
  // refuses with SQLITE_RANGE.
  const DBError bad = ins->Bind(ins->ParameterIndex(":nmae"), "x");
  EXPECT_EQ(bad.kind(), ErrorKind::kMisuse);
  EXPECT_EQ(bad.code(), SQLITE_RANGE);
  EXPECT_EQ(bad.message(), "column index out of range");
  // A good bind afterwards succeeds but does not wipe out the earlier failure.
  ASSERT_FALSE(ins->Bind(1, "x"));
  // The failure is kept: the statement does not run with the name unbound.
  EXPECT_EQ(ins->Exec().code(), SQLITE_RANGE);
  // The failure belongs to the statement; the connection goes on working.
  EXPECT_EQ(conn_->ExecScript("SELECT 1").code(), 0);
  // Reset drops the kept failure, after which the same statement binds and runs.
  ins->Reset();
  ASSERT_FALSE(ins->Bind(1, "x"));
  EXPECT_FALSE(ins->Exec());
}

TEST_F(StatementTest, PrepareRefusals) {
  struct Case {
    std::string sql;
    std::string err;  // empty: prepared
  };
  // Blanks and comments after the first statement do not count as a second one, while a text made
  // only of them counts as no statement.
  const std::vector<Case> cases = {
      {"SELECT 1;", ""},
      {"SELECT 1; -- the answer\n  ", ""},
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", "no such table: missing"},
      {"SELECT 1; SELECT 2", "SQL 文本含有不止一条语句"},
      {"SELECT 1; DROP TABLE t", "SQL 文本含有不止一条语句"},
      {"", "SQL 文本中没有语句"},
      {"  -- nothing", "SQL 文本中没有语句"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.sql);
    // Calls the connection directly, because the fixture's Prepare would report the expected
    // refusals as test failures.
    auto st = conn_->Prepare(tc.sql);
    EXPECT_EQ(st ? "" : st.error().message(), tc.err);
  }
  auto t = Prepare("SELECT * FROM t");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Sql(), "SELECT * FROM t");
}

TEST_F(StatementTest, ConstraintFailuresCarryTheirCode) {
  struct Case {
    std::string sql;
    ErrorKind kind;
    int code;
    std::string message;
  };
  // The codes are SQLite's extended ones, which tell the constraints apart; a repeated primary key
  // has its own code but shares kUnique. SQLite checks foreign keys only on connections that have
  // them turned on, so the last case also shows that this one does.
  const std::vector<Case> cases = {
      {"INSERT INTO t (name) VALUES ('a')", ErrorKind::kUnique, SQLITE_CONSTRAINT_UNIQUE,
       "UNIQUE constraint failed: t.name"},
      {"INSERT INTO t (id, name) VALUES (1, 'b')", ErrorKind::kUnique, SQLITE_CONSTRAINT_PRIMARYKEY,
       "UNIQUE constraint failed: t.id"},
      {"INSERT INTO t (name) VALUES (NULL)", ErrorKind::kNotNull, SQLITE_CONSTRAINT_NOTNULL,
       "NOT NULL constraint failed: t.name"},
      {"INSERT INTO t (name, n) VALUES ('b', -1)", ErrorKind::kCheck, SQLITE_CONSTRAINT_CHECK,
       "CHECK constraint failed: n >= 0"},
      {"INSERT INTO t (name, parent_id) VALUES ('b', 9)", ErrorKind::kForeignKey,
       SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.sql);
    auto st = Prepare(tc.sql);
    ASSERT_TRUE(st);
    // A refused insert leaves no row behind, so the cases do not affect each other.
    const DBError err = st->Exec();
    EXPECT_EQ(err.kind(), tc.kind);
    EXPECT_EQ(err.code(), tc.code);
    EXPECT_EQ(err.message(), tc.message);
    // As a plain error, for wrapping in the caller's words.
    EXPECT_EQ(Wrapf(err, "添加节点失败: {}").message(), "添加节点失败: " + tc.message);
  }
}

TEST_F(StatementTest, ALockedDatabaseFailsAfterTheBusyTimeout) {
  // A second connection to the same file, with a short timeout so that the test does not wait
  // long.
  auto other = SQLiteConnection::Open(db_.file(), {.busy_timeout_ms = 50});
  ASSERT_TRUE(other);
  ASSERT_FALSE(conn_->ExecScript("BEGIN IMMEDIATE"));

  // Preparing does not need the write lock, so this succeeds while conn_ holds it; the lock is met
  // in Exec.
  auto st = (*other)->Prepare("INSERT INTO t (name) VALUES ('b')");
  ASSERT_TRUE(st);
  const auto start = std::chrono::steady_clock::now();
  const DBError err = (*st)->Exec();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.kind(), ErrorKind::kBusy);
  EXPECT_EQ(err.code(), SQLITE_BUSY);
  EXPECT_EQ(err.message(), "database is locked");
  // The lower bound is a little under the 50 ms timeout to allow for timer slack. It shows that
  // the statement waited instead of failing at once, and the upper bound that it gave up in
  // reasonable time.
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::seconds(3));

  // Once the lock is gone the same statement runs.
  ASSERT_FALSE(conn_->ExecScript("COMMIT"));
  (*st)->Reset();
  EXPECT_FALSE((*st)->Exec());
}

TEST_F(StatementTest, AReadOnlyConnectionRefusesWrites) {
  auto ro = SQLiteConnection::Open(db_.file(), {.read_only = true});
  ASSERT_TRUE(ro) << ro.error().message();
  // Preparing a write is allowed on a read-only connection; the refusal comes when it runs.
  auto st = (*ro)->Prepare("DELETE FROM t");
  ASSERT_TRUE(st);
  const DBError err = (*st)->Exec();
  EXPECT_EQ(err.kind(), ErrorKind::kReadOnly);
  // SQLite keeps the primary code in the low byte of an extended code, so the mask accepts any
  // read-only variant.
  EXPECT_EQ(err.code() & 0xff, SQLITE_READONLY);
  EXPECT_EQ(err.message(), "attempt to write a readonly database");

  // The directory does not exist either, so SQLite cannot create the file, and the message must
  // name the system's reason.
  auto missing = SQLiteConnection::Open(db_.root() / "no/such.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kCantOpen);
  EXPECT_EQ(missing.error().message(), "unable to open database file: no such file or directory");
}

}  // namespace
}  // namespace talvex::db
