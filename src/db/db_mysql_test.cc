// The database handle on a MariaDB server: what `talvex init database` and
// the commands after it get from DB when db.type is mysql or mariadb.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.h"
#include "db/mysql_sql.h"
#include "db/mysql_test_server.h"
#include "db/schema_mysql.h"
#include "testing/answer_input.h"

namespace talvex::db {
namespace {

class DBMySQLTest : public test::MariaDBTest {
 protected:
  config::DBConfig Config(const std::string& type = "mysql") {
    config::DBConfig c = cfg_;
    c.Type = type;
    // Nothing of SQLite's may be looked at or made.
    c.Path = "/nonexistent/talvex";
    return c;
  }

  std::vector<std::string> Tables() {
    auto t = ListMySQLTables(*conn_, cfg_.Name);
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : std::vector<std::string>{};
  }

  void AddNode() { Exec("INSERT INTO nodes (name, cpus, rack, `rank`) VALUES ('n1', 1, 1, 1)"); }

  talvex::test::AnswerInput answers_;
};

const std::vector<std::string> kEleven = {
    "aliases",    "attributes", "bootactions", "distributions", "firewalls", "networks",
    "partitions", "publickeys", "software",    "nodes",         "subnets",
};

TEST_F(DBMySQLTest, InitCreatesThenRefusesWithoutForce) {
  for (const char* type : {"mysql", "MariaDB"}) {
    SCOPED_TRACE(type);
    Exec(fmt::format("DROP DATABASE {0}; CREATE DATABASE {0}", QuoteIdentifier(cfg_.Name)));
    DB db(Config(type));
    // Before the schema exists, commands are told to initialise.
    EXPECT_EQ(db.Connect(false).message(), fmt::format("数据库不存在: {}, 请先初始化.", cfg_.Name));
    ASSERT_FALSE(db.InitSchema(false));
    ASSERT_NE(db.connection(), nullptr);
    EXPECT_EQ(db.connection()->type(), DBType::MySQL);
    EXPECT_EQ(db.engine(), nullptr);
    conn_ = Connect();
    EXPECT_EQ(Tables(), kEleven);
    AddNode();

    // Existing: a silent exit with status 1, nothing changed.
    DB again(Config(type));
    const Error e = again.InitSchema(false);
    EXPECT_EQ(e.exit_status(), 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nodes"), "1");

    // And a command's connection starts in the database.
    DB cmd(Config(type));
    ASSERT_FALSE(cmd.Connect(false));
    EXPECT_EQ(test::QueryScalar(*static_cast<MySQLConnection*>(cmd.connection()), "SELECT name FROM nodes"), "n1");
  }
}

TEST_F(DBMySQLTest, ForceAsksThenRecreatesOrLeavesAlone) {
  {
    DB db(Config());
    ASSERT_FALSE(db.InitSchema(false));
  }
  AddNode();
  struct Case {
    std::string answer;
    std::string err;
    std::string nodes;
  };
  const std::vector<Case> cases = {
      {"n\n", "用户取消操作", "1"},
      {"", "用户取消操作", "1"},
      {"yes\n", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    DB db(Config());
    db.SetConfirmInput(answers_.Give(c.answer));
    EXPECT_EQ(db.InitSchema(true).message(), c.err);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nodes"), c.nodes);
  }
  EXPECT_EQ(Tables(), kEleven);
  // Ids start again at 1.
  AddNode();
  EXPECT_EQ(Scalar("SELECT id FROM nodes"), "1");
}

TEST_F(DBMySQLTest, ForceRefusedByAForeignKeyIntoTheSchema) {
  {
    DB db(Config());
    ASSERT_FALSE(db.InitSchema(false));
  }
  AddNode();
  Exec("CREATE TABLE racks (id BIGINT PRIMARY KEY, node_id BIGINT, FOREIGN KEY (node_id) REFERENCES nodes (id))"
       " ENGINE=InnoDB");
  DB db(Config());
  db.SetConfirmInput(answers_.Give("y\n"));
  const Error e = db.InitSchema(true);
  EXPECT_EQ(e.message().rfind(fmt::format("无法重新初始化: 表 {}.racks 的外键 ", cfg_.Name), 0), 0u) << e.message();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nodes"), "1");
}

TEST_F(DBMySQLTest, ConnectFinishesAnInterruptedRecreation) {
  {
    DB db(Config());
    ASSERT_FALSE(db.InitSchema(false));
  }
  AddNode();
  // A run killed after staging: the staging database is left behind and the
  // old tables stand as they were.
  Exec(fmt::format("CREATE DATABASE {}", QuoteIdentifier(cfg_.Name + "__stage")));
  DB db(Config());
  ASSERT_FALSE(db.Connect(false));
  EXPECT_EQ(Scalar(fmt::format("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '{}__stage'",
                               cfg_.Name)),
            "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nodes"), "1");
}

TEST_F(DBMySQLTest, ConnectionFailuresNeverShowThePassword) {
  const std::string secret = "s3cret-Pa55";
  Exec(fmt::format("CREATE USER 'tv_{0}'@'localhost' IDENTIFIED BY 'right'", getpid()));
  struct Case {
    std::string what;
    config::DBConfig cfg;
  };
  config::DBConfig wrong = Config();
  wrong.User = fmt::format("tv_{}", getpid());
  wrong.Password = secret;
  config::DBConfig noSocket = Config();
  noSocket.Socket = "/nonexistent/mysqld.sock";
  noSocket.Password = secret;
  // A host other than localhost means TCP, whatever the socket says.
  config::DBConfig tcp = Config();
  tcp.Host = "127.0.0.1";
  tcp.Port = 1;
  tcp.Password = secret;
  for (const Case& c : std::vector<Case>{{"wrong password", wrong}, {"no socket", noSocket}, {"tcp", tcp}}) {
    SCOPED_TRACE(c.what);
    DB db(c.cfg);
    const Error e = db.Connect(true);
    EXPECT_EQ(e.message().rfind("数据库连接失败: ", 0), 0u) << e.message();
    EXPECT_EQ(e.message().find(secret), std::string::npos) << e.message();
    EXPECT_EQ(db.connection(), nullptr);
  }
  Exec(fmt::format("DROP USER 'tv_{0}'@'localhost'", getpid()));
}

}  // namespace
}  // namespace talvex::db
