/*
 * Runs the MariaDB schema functions against a live server and judges them by its catalogue, its
 * row counts and the errors it gives. A typical test builds the schema with Create, fills it with
 * AddRows, re-creates it, then looks at tables, rows, triggers and leftover helper databases.
 * Failures are staged at a chosen step by a hook that returns an error or ends a forked process,
 * or by a second connection that holds a table. Helpers use bare table names, which resolve in the
 * current database that CreateMySQLSchema sets, so Create comes first.
 */
#include "db/schema_mysql.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/mysql_sql.h"
#include "db/mysql_test_server.h"
#include "db/schema.h"

namespace talvex::db {
namespace {

using test::QueryScalar;

// The order ListMySQLTables must give, compared element by element. The first eight are the tables
// whose rows can belong to a node; ChildRows picks them by position, so moving an entry changes
// what it counts.
const std::vector<std::string> kEleven = {
    "aliases",    "attributes", "bootactions", "distributions", "firewalls", "networks",
    "partitions", "publickeys", "software",    "nodes",         "subnets",
};

class MySQLSchemaTest : public test::MariaDBTest {
 protected:
  // An Error tests true when it holds a failure, hence ASSERT_FALSE. The assertion returns from
  // Create only: the calling test is marked failed but runs on.
  void Create() {
    Error e = CreateMySQLSchema(*conn_, cfg_.Name);
    ASSERT_FALSE(e) << e.message();
  }

  // The failure of `sql`, run as one statement.
  DBError Fails(const std::string& sql) {
    // Preparing can already fail, so that error is returned just as one from running the statement
    // is. An accepted statement gives an error that tests false, with kind kNone.
    auto st = conn_->Prepare(sql);
    if (!st) return st.error();
    return (*st)->Exec();
  }

  // ASSERT macros need a void function, so a failed listing is recorded with EXPECT_TRUE and an
  // empty list handed back, which then differs from kEleven as well.
  std::vector<std::string> Tables() {
    Result<std::vector<std::string>> t = ListMySQLTables(*conn_, cfg_.Name);
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : std::vector<std::string>{};
  }

  std::string Count(const std::string& sql) { return Scalar("SELECT COUNT(*) FROM " + sql); }

  // Helper databases of a re-creation still on the server.
  std::string Helpers() {
    // Gives "0", "1" or "2": for a database t it looks for t__stage and t__old. The suffixes are
    // spelled out here, so changing the header's constants makes the tests that expect leftovers
    // fail.
    return Scalar(fmt::format(
        "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN ('{0}__stage', '{0}__old')",
        cfg_.Name));
  }

  // Counts the triggers of the whole database whatever their names, so "1" rules out both a lost
  // trigger and a second one.
  std::string Triggers() {
    return Scalar(fmt::format(
        "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '{}'", cfg_.Name));
  }

  // A node with a row in each child table, and a subnet its network uses.
  void AddRows() {
    // Subnets and nodes go in first because the child rows below refer to them. Their ids are
    // given outright, so the tests can name node 1, node 2 and subnet 1 without looking them up.
    Exec("INSERT INTO subnets (id, name, dnszone, subnet, netmask) VALUES (1, 'private', 'local', "
         "'10.1.0.0', '255.255.0.0');"
         "INSERT INTO nodes (id, name, cpus, rack, `rank`) VALUES (1, 'n1', 8, 0, 0), (2, 'n2', 8, 0, 1);"
         "INSERT INTO software (name, install_method, source_checksum_type, install_path) VALUES "
         "('gcc', 'rpm', 'sha256', '/opt/gcc');");
    for (int node : {1, 2}) {
      Exec(fmt::format(
          "INSERT INTO aliases (node_id, alias) VALUES ({0}, 'a{0}');"
          "INSERT INTO attributes (node_id, attr) VALUES ({0}, 'x');"
          "INSERT INTO bootactions (node_id) VALUES ({0});"
          "INSERT INTO distributions (node_id, name) VALUES ({0}, 'd');"
          "INSERT INTO firewalls (node_id, rulename, rulesrc) VALUES ({0}, 'r', 's');"
          "INSERT INTO networks (node_id, subnet_id, ip, mac) VALUES ({0}, 1, '10.1.0.{0}', 'm{0}');"
          "INSERT INTO partitions (node_id, device, formatflags, fstype, mountpoint, partitionflags, "
          "partitionid, partitionsize, sectorstart) VALUES ({0}, 'sda', '', 'xfs', '/', '', '1', '10', '0');"
          "INSERT INTO publickeys (node_id, publickey) VALUES ({0}, 'k');",
          node));
    }
  }

  // Builds one SELECT with a subquery for each child table, the leading comma of each piece
  // separating the arguments of CONCAT_WS. After AddRows the result is "2,2,2,2,2,2,2,2", in
  // kEleven's order.
  std::string ChildRows() {
    std::string sql = "SELECT CONCAT_WS(',' ";
    for (size_t i = 0; i < 8; ++i) sql += ", (SELECT COUNT(*) FROM " + kEleven[i] + ")";
    return Scalar(sql + ")");
  }
};

TEST_F(MySQLSchemaTest, CreatesTheElevenTablesAndRunsAgain) {
  Create();
  // The second run must succeed and add nothing: still eleven tables and one trigger.
  Create();
  EXPECT_EQ(Tables(), kEleven);
  EXPECT_EQ(Triggers(), "1");
  // Every table on InnoDB and the collation that compares as SQLite does.
  EXPECT_EQ(Scalar(fmt::format("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{}' "
                               "AND ENGINE = 'InnoDB' AND TABLE_COLLATION = 'utf8mb4_nopad_bin'",
                               cfg_.Name)),
            "11");
  // No index rests on a TEXT column: each would be a prefix or hash index.
  EXPECT_EQ(Scalar(fmt::format(
                "SELECT COUNT(*) FROM information_schema.STATISTICS s JOIN information_schema.COLUMNS c "
                "USING (TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME) WHERE s.TABLE_SCHEMA = '{}' AND "
                "(c.DATA_TYPE LIKE '%text' OR s.SUB_PART IS NOT NULL OR s.INDEX_TYPE <> 'BTREE')",
                cfg_.Name)),
            "0");
  // The time default is UTC, as SQLite's CURRENT_TIMESTAMP.
  Exec("INSERT INTO software (name, install_method, source_checksum_type, install_path) VALUES "
       "('x', 'pip', 'md5', '/p')");
  // The comparison is done on the server and yields 1 when the default lies within 5 seconds of
  // UTC. A default in local time would be off by the zone's offset wherever the session is not on
  // UTC.
  EXPECT_EQ(Scalar("SELECT ABS(TIMESTAMPDIFF(SECOND, created_at, UTC_TIMESTAMP())) < 5 FROM software"), "1");
}

TEST_F(MySQLSchemaTest, EnforcesTheConstraints) {
  Create();
  AddRows();
  struct Case {
    const char* sql;
    ErrorKind kind;  // kNone: accepted
  };
  // The cases run in order on one database, and accepted rows stay for the later ones. Unique keys
  // do not compare NULLs: two networks with subnet 1 but neither ip nor mac are both accepted, and
  // so is a known ip and mac without a subnet. 'N1' and 'n1 ' pass beside 'n1' because the
  // collation tells case and trailing spaces apart.
  const std::vector<Case> cases = {
      {"INSERT INTO aliases (node_id, alias) VALUES (9, 'x')", ErrorKind::kForeignKey},
      {"INSERT INTO aliases (node_id, alias) VALUES (NULL, 'x')", ErrorKind::kNotNull},
      {"INSERT INTO attributes (node_id, attr) VALUES (NULL, 'x')", ErrorKind::kNotNull},
      {"INSERT INTO bootactions (node_id) VALUES (NULL)", ErrorKind::kNotNull},
      {"INSERT INTO distributions (node_id, name) VALUES (NULL, 'd')", ErrorKind::kNone},
      {"INSERT INTO firewalls (node_id, rulename, rulesrc, insubnet) VALUES (NULL, 'r', 's', 1)",
       ErrorKind::kNone},
      {"INSERT INTO publickeys (node_id, publickey) VALUES (NULL, 'k')", ErrorKind::kNone},
      {"INSERT INTO bootactions (node_id) VALUES (1)", ErrorKind::kUnique},
      {"INSERT INTO aliases (node_id, alias) VALUES (1, 'a1')", ErrorKind::kUnique},
      {"INSERT INTO aliases (node_id, alias) VALUES (2, 'a1')", ErrorKind::kNone},
      {"INSERT INTO attributes (node_id, attr) VALUES (1, 'x')", ErrorKind::kNone},
      {"INSERT INTO software (name, install_method, source_checksum_type, install_path) VALUES "
       "('gcc', 'rpm', 'md5', '/o')",
       ErrorKind::kUnique},
      {"INSERT INTO software (name, install_method, source_checksum_type, install_path) VALUES "
       "('g2', 'RPM', 'md5', '/o')",
       ErrorKind::kCheck},
      {"INSERT INTO software (name, install_method, install_path) VALUES ('g3', 'rpm', '/o')",
       ErrorKind::kNotNull},
      {"INSERT INTO software (name, install_method, source_checksum_type) VALUES ('g4', 'rpm', 'md5')",
       ErrorKind::kNotNull},
      {"INSERT INTO networks (node_id, disable_kvm) VALUES (1, 2)", ErrorKind::kCheck},
      {"INSERT INTO subnets (name, dnszone, subnet, netmask, servedns) VALUES ('s', 'z', 'a', 'b', 2)",
       ErrorKind::kCheck},
      {"INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('private', 'local', 'a', 'b')",
       ErrorKind::kUnique},
      {"INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('private', 'other', 'a', 'b')",
       ErrorKind::kNone},
      {"DELETE FROM subnets WHERE id = 1", ErrorKind::kForeignKey},
      // The unique keys that keep two head nodes apart.
      {"INSERT INTO nodes (name, cpus, rack, `rank`) VALUES ('n1', 1, 0, 0)", ErrorKind::kUnique},
      {"INSERT INTO nodes (name, cpus, rack, `rank`) VALUES ('N1', 1, 0, 0)", ErrorKind::kNone},
      {"INSERT INTO nodes (name, cpus, rack, `rank`) VALUES ('n1 ', 1, 0, 0)", ErrorKind::kNone},
      {"INSERT INTO networks (subnet_id, ip) VALUES (1, '10.1.0.1')", ErrorKind::kUnique},
      {"INSERT INTO networks (subnet_id, mac) VALUES (1, 'm2')", ErrorKind::kUnique},
      {"INSERT INTO networks (subnet_id, ip, mac) VALUES (NULL, '10.1.0.1', 'm2')", ErrorKind::kNone},
      {"INSERT INTO networks (subnet_id) VALUES (1)", ErrorKind::kNone},
      {"INSERT INTO networks (subnet_id) VALUES (1)", ErrorKind::kNone},
  };
  // Comparing the kind, not just success, shows that the intended constraint refused the row and
  // not some other one.
  for (const Case& c : cases) {
    DBError e = Fails(c.sql);
    EXPECT_EQ(e.kind(), c.kind) << c.sql << ": " << e.message();
  }
}

TEST_F(MySQLSchemaTest, DeletingANodeEmptiesItsChildRows) {
  Create();
  AddRows();
  Exec("INSERT INTO distributions (node_id, name) VALUES (NULL, 'free')");
  EXPECT_EQ(ChildRows(), "2,2,2,3,2,2,2,2");
  // Node 1 takes one row of each child table with it. Distributions go from 3 to 2, since the row
  // of no node stays.
  ASSERT_FALSE(Fails("DELETE FROM nodes WHERE id = 1"));
  EXPECT_EQ(ChildRows(), "1,1,1,2,1,1,1,1");
  // The counts alone cannot tell whose rows went; "2" shows that those left are node 2's.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DISTINCT node_id) FROM aliases"), "2");
  // Both counts are text, so + joins them: "1" and "1" make "11", one row left in each table.
  EXPECT_EQ(Count("software") + Count("subnets"), "11");
}

TEST_F(MySQLSchemaTest, RecreatesEmptyAndKeepsTablesOfItsOwn) {
  Create();
  AddRows();
  // This table has no foreign key into the schema, so the re-creation may go ahead and must leave
  // it where it is.
  Exec("CREATE TABLE mine (id INT PRIMARY KEY); INSERT INTO mine VALUES (7)");
  Error e = RecreateMySQLSchema(*conn_, cfg_.Name);
  ASSERT_FALSE(e) << e.message();
  // The administrator's tables come before the eleven in the listing.
  std::vector<std::string> want = {"mine"};
  want.insert(want.end(), kEleven.begin(), kEleven.end());
  EXPECT_EQ(Tables(), want);
  EXPECT_EQ(ChildRows(), "0,0,0,0,0,0,0,0");
  EXPECT_EQ(Count("nodes"), "0");
  EXPECT_EQ(Count("mine"), "1");
  EXPECT_EQ(Triggers(), "1");
  EXPECT_EQ(Helpers(), "0");
  // Ids start again at 1, and the new trigger works.
  AddRows();
  // The new rows get ids 1 and 2. Had the counter carried on from the old table, the highest would
  // be 4.
  EXPECT_EQ(Scalar("SELECT MAX(id) FROM aliases"), "2");
  ASSERT_FALSE(Fails("DELETE FROM nodes WHERE id = 2"));
  EXPECT_EQ(ChildRows(), "1,1,1,1,1,1,1,1");
}

TEST_F(MySQLSchemaTest, RefusesWhenAnotherTableRefersToTheSchema) {
  Create();
  AddRows();
  // InnoDB is named so that the foreign key is really kept whatever the server's default engine,
  // and node_id is BIGINT to match nodes.id.
  Exec("CREATE TABLE racks (id INT PRIMARY KEY, node_id BIGINT, CONSTRAINT racks_node FOREIGN KEY "
       "(node_id) REFERENCES nodes (id)) ENGINE=InnoDB");
  Error e = RecreateMySQLSchema(*conn_, cfg_.Name);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), fmt::format("无法重新初始化: 表 {}.racks 的外键 racks_node 引用了表 nodes", cfg_.Name));
  // Both nodes are still there and no helper database exists, so the refusal came before the
  // staging began.
  EXPECT_EQ(Count("nodes"), "2");
  EXPECT_EQ(Helpers(), "0");
}

// The old tables with their rows and their trigger, and nothing left over.
#define EXPECT_OLD_SCHEMA_INTACT()                                 \
  do {                                                             \
    EXPECT_EQ(Tables(), kEleven);                                  \
    EXPECT_EQ(ChildRows(), "2,2,2,2,2,2,2,2");                     \
    EXPECT_EQ(Count("nodes"), "2");                                \
    EXPECT_EQ(Triggers(), "1");                                    \
    EXPECT_EQ(Helpers(), "0");                                     \
    EXPECT_FALSE(Fails("DELETE FROM nodes WHERE id = 1"));         \
    EXPECT_EQ(ChildRows(), "1,1,1,1,1,1,1,1");                     \
  } while (0)

TEST_F(MySQLSchemaTest, AFailureAtAnyStepLeavesTheOldTablesAndRows) {
  struct Case {
    MySQLRecreateStep step;
    int index;
    const char* error;
  };
  // Indexes 0, 7 and 10 are the first, a middle and the last table script. Failures in making
  // tables or the trigger carry the creation prefix, the others come through unchanged.
  // kDropHelpers is left out because a failure there does not fail the run.
  const std::vector<Case> cases = {
      {MySQLRecreateStep::kStageScript, 0, "数据表创建失败: injected"},
      {MySQLRecreateStep::kStageScript, 7, "数据表创建失败: injected"},
      {MySQLRecreateStep::kStageScript, 10, "数据表创建失败: injected"},
      {MySQLRecreateStep::kDropTrigger, 0, "injected"},
      {MySQLRecreateStep::kSwap, 0, "injected"},
      {MySQLRecreateStep::kCreateTrigger, 0, "数据表创建失败: injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("step {} {}", static_cast<int>(c.step), c.index));
    // EXPECT_OLD_SCHEMA_INTACT deletes node 1 as its last check, so each case needs a fresh
    // database. Create then makes it the connection's current one again.
    Exec("DROP DATABASE " + QuoteIdentifier(cfg_.Name) + "; CREATE DATABASE " + QuoteIdentifier(cfg_.Name));
    Create();
    AddRows();
    // The hook fails at the one step and index of the case and lets the others pass with an empty
    // Error.
    Error e = RecreateMySQLSchema(*conn_, cfg_.Name, [&](MySQLRecreateStep step, int index) {
      return step == c.step && index == c.index ? Error("injected") : Error();
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_OLD_SCHEMA_INTACT();
  }
}

TEST_F(MySQLSchemaTest, ATableInUseMakesTheRecreationGiveUp) {
  Create();
  AddRows();
  // Another head node in the middle of a transaction that read `nodes`.
  std::unique_ptr<MySQLConnection> other = Connect();
  // Reading inside an open transaction keeps a metadata lock on `nodes` until the transaction
  // ends. DDL on the table has to wait for it, so the re-creation runs into its lock timeout.
  ASSERT_FALSE(other->Begin(TransactionMode::kDeferred));
  EXPECT_EQ(QueryScalar(*other, "SELECT COUNT(*) FROM nodes"), "2");
  Error e = RecreateMySQLSchema(*conn_, cfg_.Name);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("Lock wait timeout"), std::string::npos) << e.message();
  // Ending the transaction frees the table before the checks.
  ASSERT_FALSE(other->Rollback());
  EXPECT_OLD_SCHEMA_INTACT();
}

TEST_F(MySQLSchemaTest, LeftoverHelpersAfterSuccessAreDroppedNextTime) {
  Create();
  AddRows();
  Error e = RecreateMySQLSchema(*conn_, cfg_.Name, [](MySQLRecreateStep step, int) {
    return step == MySQLRecreateStep::kDropHelpers ? Error("injected") : Error();
  });
  // By this step the new tables and trigger stand in place, so the failure to tidy up is not
  // reported as an error; both helper databases remain.
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(Count("nodes"), "0");
  EXPECT_EQ(Helpers(), "2");
  // The swap was already done, so only the helpers go and the new tables stay.
  ASSERT_FALSE(FinishInterruptedMySQLRecreate(*conn_, cfg_.Name));
  EXPECT_EQ(Helpers(), "0");
  EXPECT_EQ(Tables(), kEleven);
  EXPECT_EQ(Triggers(), "1");
}

TEST_F(MySQLSchemaTest, ARunKilledPartWayIsFinishedByTheNext) {
  struct Case {
    MySQLRecreateStep step;
    int index;
    bool replaced;  // whether the next run completes the re-creation
    const char* helpers;  // helper databases the killed run leaves
  };
  // The hook runs before its step. At script 4 only the stage database exists; before the swap
  // both helpers do, but the old tables are still in place and are kept. From kCreateTrigger on
  // the swap has happened, so the next run completes the re-creation.
  const std::vector<Case> cases = {
      {MySQLRecreateStep::kStageScript, 4, false, "1"},
      {MySQLRecreateStep::kSwap, 0, false, "2"},  // the trigger is already gone
      {MySQLRecreateStep::kCreateTrigger, 0, true, "2"},
      {MySQLRecreateStep::kDropHelpers, 0, true, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("killed at step {} {}", static_cast<int>(c.step), c.index));
    Exec("DROP DATABASE " + QuoteIdentifier(cfg_.Name) + "; CREATE DATABASE " + QuoteIdentifier(cfg_.Name));
    Create();
    AddRows();
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // The child opens its own connection: using the inherited one would mix its traffic with the
      // parent's on the same socket.
      auto conn = MySQLConnection::Open(cfg_);
      if (!conn) _exit(2);
      (void)RecreateMySQLSchema(**conn, cfg_.Name, [&](MySQLRecreateStep step, int index) {
        // _exit skips destructors, so nothing is rolled back or tidied, and the parent's inherited
        // connection is not closed from here.
        if (step == c.step && index == c.index) _exit(0);
        return Error();
      });
      // Exit code 3 means that the chosen step was never reached, 2 that no connection could be
      // made. The parent accepts only 0, the stop at the right step.
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(Helpers(), c.helpers) << "the killed run left its helpers";

    // Wherever the run stopped, the tables stand in the main database, old or new, because one
    // RENAME moves them all or none.
    Result<bool> exists = MySQLSchemaExists(*conn_, cfg_.Name);
    ASSERT_TRUE(exists && *exists);
    Error e = FinishInterruptedMySQLRecreate(*conn_, cfg_.Name);
    ASSERT_FALSE(e) << e.message();
    if (c.replaced) {
      EXPECT_EQ(Tables(), kEleven);
      EXPECT_EQ(Count("nodes"), "0");
      EXPECT_EQ(Triggers(), "1");
      EXPECT_EQ(Helpers(), "0");
    } else {
      EXPECT_OLD_SCHEMA_INTACT();
    }
    // And a forced run after it works as ever.
    e = RecreateMySQLSchema(*conn_, cfg_.Name);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(Count("nodes"), "0");
    EXPECT_EQ(Helpers(), "0");
  }
}

}  // namespace
}  // namespace talvex::db
