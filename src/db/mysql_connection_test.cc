/*
 * Drives MySQLConnection and the statements it prepares against a running MariaDB server, and
 * checks that values, row counts, error kinds and transaction behaviour come out as the shared
 * database interface promises. The fixture creates a small schema before its tests run, and a test
 * works through conn_, opening further connections where it needs a rival for locks or snapshots.
 * Failures come back as DBError values that are true when something went wrong, so ASSERT_FALSE
 * around a call means it must succeed. Where threads are used, each connection is driven by one
 * thread at a time and results are read only after the join.
 */
#include "db/mysql_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/mariadb_api.h"
#include "db/mysql_test_server.h"
#include "db/transaction.h"

namespace talvex::db {
namespace {

using test::MariaDBTest;
using test::QueryScalar;

// Table t carries a unique key, a NOT NULL, a CHECK and a foreign key, so that each kind of
// constraint failure can be provoked by one statement. Table v has one unconstrained column per
// kind of value. Tests count on the single starting row of t, id 1 named 'a'.
class MySQLConnectionTest : public MariaDBTest {
 protected:
  void SetUp() override {
    MariaDBTest::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be tested here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // parent comes first because t refers to it. InnoDB is named since row locks, foreign keys and
    // rollback depend on the engine.
    Exec("CREATE TABLE parent (id BIGINT PRIMARY KEY) ENGINE=InnoDB;"
         "CREATE TABLE t (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255) NOT NULL UNIQUE,"
         "  n BIGINT CHECK (n >= 0), parent_id BIGINT REFERENCES parent (id)) ENGINE=InnoDB;"
         "CREATE TABLE v (i BIGINT, d DOUBLE, s LONGTEXT, b LONGBLOB, at DATETIME) ENGINE=InnoDB;"
         "INSERT INTO parent (id) VALUES (1);"
         "INSERT INTO t (id, name, n) VALUES (1, 'a', 1);");
  }

  std::unique_ptr<Statement> Prepare(MySQLConnection& conn, const std::string& sql) {
    auto st = conn.Prepare(sql);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller gets null, and must check it before use where a
    // crash would hide the message.
    EXPECT_TRUE(st) << sql << ": " << st.error().message();
    return st ? std::move(*st) : nullptr;
  }
  std::unique_ptr<Statement> Prepare(const std::string& sql) { return Prepare(*conn_, sql); }

  // The failure `sql` meets on `conn`, prepared and run.
  DBError Fails(MySQLConnection& conn, const std::string& sql) {
    // An error may surface when the server parses the text or only when the statement runs; both
    // are returned alike. An empty DBError means that the statement succeeded.
    auto st = conn.Prepare(sql);
    if (!st) return st.error();
    return (*st)->Exec();
  }
};

TEST_F(MySQLConnectionTest, BindsEveryTypeAndReadsItBack) {
  // Each value goes into the column of its kind; what comes back is checked
  // through every getter that means something for it.
  struct Case {
    const char* what;
    const char* column;
    std::function<DBError(Statement&)> bind;
    bool null;
    // What ColumnInt64 gives for the stored value: 2.5 is cut to 2, "17 racks" yields its leading
    // 17, and text without a leading number, like NULL, yields 0.
    std::int64_t asInt;
    std::string asText;
  };
  // Holds a zero byte, which would end a C string early, and 0xff, which is not valid UTF-8, so
  // handling the blob as text would show.
  const std::vector<std::uint8_t> bytes = {0, 1, 0xff, 'x'};
  // The smallest int64 is written as a subtraction because its magnitude does not fit a signed
  // 64-bit literal. The expected blob is given its length, 4, since its first byte is zero.
  const std::vector<Case> cases = {
      {"int64", "i", [](Statement& s) { return s.Bind(1, INT64_C(-9223372036854775807) - 1); }, false,
       INT64_MIN, "-9223372036854775808"},
      {"int", "i", [](Statement& s) { return s.Bind(1, 42); }, false, 42, "42"},
      {"bool", "i", [](Statement& s) { return s.Bind(1, true); }, false, 1, "1"},
      {"double", "d", [](Statement& s) { return s.Bind(1, 2.5); }, false, 2, "2.5"},
      {"whole double", "d", [](Statement& s) { return s.Bind(1, 3.0); }, false, 3, "3.0"},
      {"text", "s", [](Statement& s) { return s.Bind(1, std::string("节点 'x' ?")); }, false, 0,
       "节点 'x' ?"},
      {"numeric text", "s", [](Statement& s) { return s.Bind(1, "17 racks"); }, false, 17, "17 racks"},
      {"empty text is not NULL", "s", [](Statement& s) { return s.Bind(1, std::string_view()); }, false, 0,
       ""},
      {"blob", "b", [&](Statement& s) { return s.BindBlob(1, bytes); }, false, 0,
       std::string("\0\1\xff" "x", 4)},
      {"empty blob is not NULL", "b",
       [](Statement& s) { return s.BindBlob(1, std::span<const std::uint8_t>()); }, false, 0, ""},
      {"null", "s", [](Statement& s) { return s.BindNull(1); }, true, 0, ""},
      {"null pointer", "s", [](Statement& s) { return s.Bind(1, static_cast<const char*>(nullptr)); }, true,
       0, ""},
      {"absent optional", "i", [](Statement& s) { return s.Bind(1, std::optional<int>()); }, true, 0, ""},
      {"nullopt", "d", [](Statement& s) { return s.Bind(1, std::nullopt); }, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves the row inserted below as the only one, so the SELECT needs no WHERE and its second
    // Step must report the end.
    Exec("DELETE FROM v");
    // A column name cannot be a bound parameter, so it is joined into the text; it comes from the
    // table of cases above.
    auto ins = Prepare(std::string("INSERT INTO v (") + c.column + ") VALUES (?1)");
    ASSERT_TRUE(ins);
    ASSERT_FALSE(c.bind(*ins));
    ASSERT_FALSE(ins->Exec());
    auto sel = Prepare(std::string("SELECT ") + c.column + " FROM v");
    ASSERT_TRUE(sel);
    ASSERT_TRUE(*sel->Step());
    EXPECT_EQ(sel->IsNull(0), c.null);
    EXPECT_EQ(sel->ColumnInt64(0), c.asInt);
    EXPECT_EQ(sel->ColumnText(0), c.asText);
    const std::vector<std::uint8_t> blob = sel->ColumnBlob(0);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), c.asText);
    // Together with the text check this separates NULL from an empty string: both read as ""
    // through ColumnText, but only NULL has no optional value.
    EXPECT_EQ(sel->ColumnOptionalText(0).has_value(), !c.null);
    // A number's text as a view, asked for twice: the same text each time.
    for (int again = 0; again < 2; ++again) {
      const std::optional<std::string_view> view = sel->ColumnTextView(0);
      EXPECT_EQ(view.has_value(), !c.null);
      EXPECT_EQ(view.value_or(""), c.asText);
    }
    EXPECT_FALSE(*sel->Step());
  }
}

TEST_F(MySQLConnectionTest, ReadsLongValuesDatesAndColumnsOutOfRange) {
  // Values longer than the first buffer, then shorter ones again.
  auto ins = Prepare("INSERT INTO v (i, s) VALUES (?, ?)");
  // Row i is filled with the letter 'a' + i, so bytes left over from an earlier fetch are noticed:
  // row 3 must read "ddd" right after 100000 times 'c'.
  const std::vector<size_t> sizes = {10, 300, 100000, 3, 0};
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_FALSE(ins->Bind(1, static_cast<int>(i)));
    ASSERT_FALSE(ins->Bind(2, std::string(sizes[i], static_cast<char>('a' + i))));
    ASSERT_FALSE(ins->Exec());
    ins->Reset();
  }
  auto sel = Prepare("SELECT i, s, LENGTH(s) AS len FROM v ORDER BY i");
  EXPECT_EQ(sel->ColumnCount(), 3);
  EXPECT_EQ(sel->ColumnName(2), "len");
  EXPECT_EQ(sel->ColumnIndex("s"), 1);
  EXPECT_TRUE(sel->IsNull(0)) << "no row yet";
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(*sel->Step());
    EXPECT_EQ(sel->ColumnText(1), std::string(sizes[i], static_cast<char>('a' + i)));
    EXPECT_EQ(sel->ColumnInt64(2), static_cast<std::int64_t>(sizes[i]));
    // The query has columns 0 to 2; an index on either side of that range reads as NULL instead of
    // failing.
    EXPECT_TRUE(sel->IsNull(3));
    EXPECT_TRUE(sel->IsNull(-1));
  }
  EXPECT_FALSE(*sel->Step());
  EXPECT_TRUE(sel->IsNull(0)) << "no row after the last";

  // Times come back as SQLite writes them, in UTC.
  Exec("INSERT INTO v (i, at) VALUES (99, '2024-02-29 13:14:15')");
  EXPECT_EQ(Scalar("SELECT at FROM v WHERE i = 99"), "2024-02-29 13:14:15");
  // A session left in a zone eight hours ahead of UTC would give 480 here.
  EXPECT_EQ(Scalar("SELECT TIMESTAMPDIFF(MINUTE, UTC_TIMESTAMP(), CURRENT_TIMESTAMP)"), "0");
  EXPECT_EQ(Scalar("SELECT CAST(1.25 AS DECIMAL(5,2)) + 0"), "1.25");
  // Texts compare byte for byte, trailing blanks included.
  EXPECT_EQ(Scalar("SELECT CONCAT('A' = 'a', 'a ' = 'a', 'a' = 'a')"), "001");
  // And "||" joins texts, as on SQLite.
  EXPECT_EQ(Scalar("SELECT 'x' || 'y'"), "xy");
}

TEST_F(MySQLConnectionTest, ReusesStatementsAndCountsChanges) {
  // A named parameter and a plain "?" share one numbering: :name is 1 and the "?" after it is 2.
  auto ins = Prepare("INSERT INTO t (name, n) VALUES (:name, ?)");
  ASSERT_EQ(ins->ParameterIndex(":name"), 1);
  // Parameters count from 1, which leaves 0 free to mean that there is no such name.
  EXPECT_EQ(ins->ParameterIndex(":missing"), 0);
  for (const char* name : {"b", "c"}) {
    ASSERT_FALSE(ins->Bind(1, name));
    ASSERT_FALSE(ins->Bind(2, 5));
    ASSERT_FALSE(ins->Exec());
    EXPECT_EQ(ins->Changes(), 1);
    ins->Reset();
  }
  // The fixture's row took id 1, so 'b' got 2 and 'c' got 3.
  EXPECT_EQ(ins->LastInsertId(), 3);
  // The bound values stay over a reset; cleared, they are NULL.
  ins->ClearBindings();
  DBError e = ins->Exec();
  EXPECT_EQ(e.kind(), ErrorKind::kNotNull) << e.message();
  ins->Reset();

  // An UPDATE counts the rows it matched, even where nothing changes.
  auto upd = Prepare("UPDATE t SET n = ?1 WHERE n = ?1 OR name = ?2");
  ASSERT_FALSE(upd->Bind(1, 5));
  ASSERT_FALSE(upd->Bind(2, "a"));
  ASSERT_FALSE(upd->Exec());
  EXPECT_EQ(upd->Changes(), 3);
  // A finished statement runs again on the next step, as on SQLite.
  ASSERT_FALSE(upd->Exec());
  EXPECT_EQ(upd->Changes(), 3);

  // A query may be read while other statements run on the connection.
  auto sel = Prepare("SELECT name FROM t ORDER BY id");
  std::vector<std::string> names;
  // The UPDATE goes out between two steps of the open query. The client library refuses a new
  // command while a result is still unread on the connection, so the rows must not be left waiting
  // there.
  while (*sel->Step()) {
    names.push_back(sel->ColumnText(0));
    ASSERT_FALSE(Prepare("UPDATE t SET n = n + 1 WHERE name = 'a'")->Exec());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // The earlier UPDATE set n to 5, and the loop added 1 for each of three rows.
  EXPECT_EQ(Scalar("SELECT n FROM t WHERE name = 'a'"), "8");
}

TEST_F(MySQLConnectionTest, KeepsABindFailureForTheNextStep) {
  auto st = Prepare("SELECT ?");
  // The statement has one parameter, so 1 is the only valid index; these lie just outside it and
  // below zero.
  for (int bad : {0, 2, -1}) {
    DBError e = st->Bind(bad, 1);
    EXPECT_EQ(e.kind(), ErrorKind::kMisuse) << bad;
  }
  // A later good bind does not wipe out the recorded failure: the step after it still reports
  // kMisuse. Reset clears the failure but keeps the bound 7, which the next step returns.
  ASSERT_FALSE(st->Bind(1, 7));
  DBResult<bool> row = st->Step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind(), ErrorKind::kMisuse);
  st->Reset();
  ASSERT_TRUE(*st->Step());
  EXPECT_EQ(st->ColumnInt64(0), 7);
}

TEST_F(MySQLConnectionTest, RefusesSecondStatementsAndStopsScriptsAtAFailure) {
  auto two = conn_->Prepare("SELECT 1; DROP TABLE t");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), ErrorKind::kMisuse);
  EXPECT_EQ(two.error().message(), "SQL 文本含有不止一条语句");

  // There is no transaction around the script, so 's1' is committed by the time 'a' collides with
  // the fixture's row, and 's3' is never reached.
  DBError e = conn_->ExecScript(
      "INSERT INTO t (name) VALUES ('s1');\n"
      "INSERT INTO t (name) VALUES ('a');\n"
      "INSERT INTO t (name) VALUES ('s3');");
  EXPECT_EQ(e.kind(), ErrorKind::kUnique) << e.message();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM t"), "a,s1");
  // A script that returns rows, and one with nothing in it.
  EXPECT_FALSE(conn_->ExecScript("SELECT 1; SELECT 2;"));
  EXPECT_FALSE(conn_->ExecScript("  -- nothing\n"));
  EXPECT_EQ(Scalar("SELECT 3"), "3") << "the connection is usable after scripts";
}

TEST_F(MySQLConnectionTest, MapsServerErrorsToKinds) {
  struct Case {
    const char* sql;
    ErrorKind kind;
    // The server's error number; 0 stands for 1451 and is filled in where the codes are compared.
    int code;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t (name) VALUES ('a')", ErrorKind::kUnique, 1062},
      {"INSERT INTO t (name, parent_id) VALUES ('p', 9)", ErrorKind::kForeignKey, 1452},
      {"DELETE FROM parent", ErrorKind::kForeignKey, 0},  // set up below: a child refers to it
      {"INSERT INTO t (name) VALUES (NULL)", ErrorKind::kNotNull, 1048},
      {"INSERT INTO t (n) VALUES (1)", ErrorKind::kNotNull, 1364},
      {"INSERT INTO t (name, n) VALUES ('neg', -1)", ErrorKind::kCheck, 4025},
      {"INSERT INTO missing VALUES (1)", ErrorKind::kOther, 1146},
      {"SELEKT 1", ErrorKind::kOther, 1064},
  };
  // Gives parent row 1 a child, without which DELETE FROM parent would succeed.
  Exec("INSERT INTO t (name, parent_id) VALUES ('child', 1)");
  for (const Case& c : cases) {
    DBError e = Fails(*conn_, c.sql);
    EXPECT_EQ(e.kind(), c.kind) << c.sql << ": " << e.message();
    EXPECT_EQ(e.code(), c.code ? c.code : 1451) << c.sql;
    EXPECT_FALSE(e.message().empty());
  }
  // The server's own words are the message.
  EXPECT_EQ(Fails(*conn_, "INSERT INTO t (name) VALUES ('a')").message(),
            "Duplicate entry 'a' for key 'name'");
}

TEST_F(MySQLConnectionTest, ConflictsBetweenTwoConnections) {
  MySQLOptions quick;
  // Keeps the wait for the held lock to about a second instead of the default five.
  quick.lock_wait_timeout_s = 1;
  std::unique_ptr<MySQLConnection> other = Connect(quick);
  ASSERT_TRUE(other);

  // A row lock held past the wait: kBusy, and the waiter's transaction
  // stays open.
  ASSERT_FALSE(conn_->Begin(TransactionMode::kImmediate));
  EXPECT_TRUE(conn_->InTransaction());
  // The lock on row 1 belongs to the transaction, not the statement, so it outlives this temporary
  // statement and lasts until the Rollback.
  ASSERT_FALSE(Prepare("SELECT * FROM t WHERE id = 1 FOR UPDATE")->Exec());
  ASSERT_FALSE(other->Begin(TransactionMode::kDeferred));
  DBError busy = Fails(*other, "UPDATE t SET n = 2 WHERE id = 1");
  EXPECT_EQ(busy.kind(), ErrorKind::kBusy) << busy.message();
  EXPECT_EQ(busy.code(), 1205);
  ASSERT_FALSE(other->Rollback());
  ASSERT_FALSE(conn_->Rollback());
  EXPECT_FALSE(conn_->InTransaction());

  // The same name from both: the second waits for the first and is refused
  // when it commits.
  ASSERT_FALSE(conn_->Begin(TransactionMode::kImmediate));
  ASSERT_FALSE(Prepare("INSERT INTO t (id, name) VALUES (9, 'same')")->Exec());
  // Written by the thread and read only after the join, so it needs no lock. Should the thread
  // fail to connect, it stays empty and the check of its kind fails.
  DBError dup;
  std::thread second([&] {
    MySQLOptions patient;
    auto c = MySQLConnection::Open(cfg_, patient);
    if (c) dup = Fails(**c, "INSERT INTO t (name) VALUES ('same')");
  });
  // Gives the second insert time to reach the unique key and wait there. Were it slower, it would
  // meet the committed row and be refused all the same. The default wait of five seconds
  // comfortably outlasts this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(conn_->Commit());
  second.join();
  EXPECT_EQ(dup.kind(), ErrorKind::kUnique) << dup.message();

  // A lock cycle: the server undoes one transaction, which is then over.
  Exec("INSERT INTO t (id, name) VALUES (2, 'two')");
  std::unique_ptr<MySQLConnection> third = Connect();
  ASSERT_FALSE(conn_->Begin(TransactionMode::kImmediate));
  ASSERT_FALSE(third->Begin(TransactionMode::kImmediate));
  // conn_ now holds row 1 and third holds row 2. The thread then makes conn_ wait for row 2, and
  // third's request for row 1 closes the cycle.
  ASSERT_FALSE(Prepare("UPDATE t SET n = 1 WHERE id = 1")->Exec());
  ASSERT_FALSE(Fails(*third, "UPDATE t SET n = 1 WHERE id = 2"));
  DBError first;
  // Until the join conn_ belongs to this thread; the main thread uses only third, since one
  // connection cannot serve two threads at once.
  std::thread blocked([&] { first = Fails(*conn_, "UPDATE t SET n = 2 WHERE id = 2"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DBError last = Fails(*third, "UPDATE t SET n = 2 WHERE id = 1");
  blocked.join();
  // Which transaction is sacrificed is the server's choice, so the checks below work out the loser
  // from the errors. Exactly one of the two updates must have failed.
  const DBError& victim = first ? first : last;
  EXPECT_TRUE(!first != !last) << first.message() << " / " << last.message();
  EXPECT_EQ(victim.kind(), ErrorKind::kDeadlock) << victim.message();
  EXPECT_EQ(victim.code(), 1213);
  MySQLConnection& lost = first ? *conn_ : *third;
  MySQLConnection& won = first ? *third : *conn_;
  // Nobody called Rollback on this connection; the state comes from what the server reported with
  // the deadlock error.
  EXPECT_FALSE(lost.InTransaction());
  EXPECT_TRUE(won.InTransaction());
  ASSERT_FALSE(won.Commit());
}

TEST_F(MySQLConnectionTest, TransactionGuardRollsBack) {
  {
    // Leaving the block without Commit makes the guard's destructor roll back, so only the
    // fixture's row is counted afterwards.
    Transaction tx(*conn_);
    ASSERT_FALSE(tx.Begin());
    Exec("INSERT INTO t (name) VALUES ('gone')");
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "1");
  Transaction tx(*conn_);
  ASSERT_FALSE(tx.Begin());
  Exec("INSERT INTO t (name) VALUES ('kept')");
  ASSERT_FALSE(tx.Commit());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "2");
}

// A reader reads one moment; a writer's statements each see the latest
// commits, so that its checks meet what other head nodes wrote.
TEST_F(MySQLConnectionTest, DeferredReadsOneSnapshotOthersTheLatest) {
  std::unique_ptr<MySQLConnection> other = Connect();
  ASSERT_TRUE(other);
  struct Case {
    TransactionMode mode;
    const char* want;  // rows seen after the other connection's commit
  };
  const std::vector<Case> cases = {{TransactionMode::kDeferred, "1"}, {TransactionMode::kImmediate, "2"}};
  int n = 0;
  for (const Case& c : cases) {
    Exec("DELETE FROM t WHERE id <> 1");
    ASSERT_FALSE(conn_->Begin(c.mode));
    // Reads once before the other connection writes, so the second count can tell a kept snapshot
    // from a fresh read.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "1");
    // The other connection has no transaction open, so its insert is committed when the call
    // returns.
    ASSERT_FALSE(other->ExecScript("INSERT INTO t (name) VALUES ('late" + std::to_string(n++) + "')"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), c.want);
    ASSERT_FALSE(conn_->Rollback());
  }
  // The level was the transaction's only: the next one reads the latest.
  ASSERT_FALSE(conn_->Begin(TransactionMode::kImmediate));
  EXPECT_EQ(Scalar("SELECT @@tx_isolation"), "READ-COMMITTED");
  ASSERT_FALSE(conn_->Rollback());
}

TEST_F(MySQLConnectionTest, ConnectsBySocketOrTcpAndNeverShowsThePassword) {
  const std::string password = "Pw-7f3k9-secret";
  Exec("CREATE USER 'tvuser'@'localhost' IDENTIFIED BY '" + password + "';"
       "CREATE USER 'tvuser'@'127.0.0.1' IDENTIFIED BY '" + password + "';"
       "GRANT ALL ON `" + cfg_.Name + "`.* TO 'tvuser'@'localhost';"
       "GRANT ALL ON `" + cfg_.Name + "`.* TO 'tvuser'@'127.0.0.1'");
  config::DBConfig user = cfg_;
  user.User = "tvuser";
  user.Password = password;
  std::vector<config::DBConfig> good = {user};
  good.back().Host = "localhost";  // with a socket, "localhost" means the socket
  // The TCP case is added only when the test server offers an address for it.
  if (std::optional<config::DBConfig> tcp = test::TestServerTcp()) {
    tcp->User = "tvuser";
    tcp->Password = password;
    tcp->Name = cfg_.Name;
    // A socket beside a host that is not "localhost" is not used.
    tcp->Socket = "/nonexistent/sock";
    good.push_back(*tcp);
  }
  for (const config::DBConfig& cfg : good) {
    auto c = MySQLConnection::Open(cfg);
    ASSERT_TRUE(c) << cfg.Host << ": " << c.error().message();
    EXPECT_EQ(QueryScalar(**c, "SELECT DATABASE()"), cfg_.Name);
    EXPECT_EQ(QueryScalar(**c, "SELECT @@session.tx_isolation"), "READ-COMMITTED");
    EXPECT_EQ(QueryScalar(**c, "SELECT @@collation_connection"), "utf8mb4_nopad_bin");
  }

  struct Case {
    const char* what;
    std::function<void(config::DBConfig&)> change;
    int code;
  };
  // The missing database gives 1044, access denied, rather than an unknown-database error, because
  // this user has rights on the test database alone.
  const std::vector<Case> cases = {
      {"wrong password", [](config::DBConfig& c) { c.Password += "x"; }, 1045},
      {"no such database", [](config::DBConfig& c) { c.Name = "no_such_db"; }, 1044},
      {"no socket", [](config::DBConfig& c) { c.Socket = "/nonexistent/sock"; }, 2002},
      {"nothing listening", [](config::DBConfig& c) { c.Socket.clear(); c.Host = "127.0.0.1"; c.Port = 1; },
       2002},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one case's change does not carry into the next.
    config::DBConfig cfg = user;
    c.change(cfg);
    auto conn = MySQLConnection::Open(cfg);
    ASSERT_FALSE(conn) << c.what;
    EXPECT_EQ(conn.error().kind(), ErrorKind::kCantOpen) << c.what;
    EXPECT_EQ(conn.error().code(), c.code) << c.what << ": " << conn.error().message();
    // Looks for the password's first eight characters, so a message that showed only part of it
    // would fail too. The wrong password begins the same way and is covered as well.
    EXPECT_EQ(conn.error().message().find(password.substr(0, 8)), std::string::npos) << conn.error().message();
  }
}

// Needs no server, hence a plain TEST outside the fixture.
TEST(MariaDBApiTest, NamesThePackageOfAMissingLibrary) {
  Result<MariaDBApi> api = LoadMariaDBApiFrom("libmariadb-missing.so.3");
  ASSERT_FALSE(api);
  // rfind from position 0 matches only at the start of the message; the text after the colon is
  // left open.
  EXPECT_EQ(api.error().message().rfind("无法加载 libmariadb-missing.so.3 (请安装 libmariadb3): ", 0), 0u)
      << api.error().message();
}

}  // namespace
}  // namespace talvex::db
