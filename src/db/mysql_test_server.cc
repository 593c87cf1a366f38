/*
 * Finds the test server through environment variables and gives each fixture test its own database
 * for the length of the test. SetUp opens a connection without a database, creates a fresh one and
 * then connects conn_ to it; TearDown closes conn_ and drops the database together with its
 * helpers. The query helpers report failures to googletest, so tests can use their results
 * directly.
 */
#include "db/mysql_test_server.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "db/mysql_sql.h"

namespace talvex::db::test {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Database names keep to letters, digits and "_" so that a name with the
// helpers' suffixes stays short and plain.
std::string databaseFor(const ::testing::TestInfo& info) {
  // The process id keeps test processes running side by side on one server out of each other's
  // databases.
  std::string name = fmt::format("t{}_{}_{}", getpid(), info.test_suite_name(), info.name());
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // Cutting at 50 leaves room for the suffixes within MariaDB's 64 characters: with "__stage" the
  // name has at most 57.
  return name.substr(0, 50);
}

}  // namespace

std::optional<config::DBConfig> TestServer() {
  if (env("MDB_SOCKET").empty()) return std::nullopt;
  config::DBConfig cfg;
  cfg.Type = "mysql";
  cfg.Socket = env("MDB_SOCKET");
  cfg.User = env("MDB_USER").empty() ? "root" : env("MDB_USER");
  return cfg;
}

std::optional<config::DBConfig> TestServerTcp() {
  std::optional<config::DBConfig> cfg = TestServer();
  if (!cfg || env("MDB_HOST").empty()) return std::nullopt;
  // The copy from TestServer carries the socket path, which is cleared so that the configuration
  // names only the TCP endpoint.
  cfg->Socket.clear();
  cfg->Host = env("MDB_HOST");
  cfg->Port = std::atoi(env("MDB_PORT").c_str());
  return cfg;
}

std::string QueryScalar(MySQLConnection& conn, std::string_view sql) {
  auto st = conn.Prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().message();
    return "<error>";
  }
  DBResult<bool> row = (*st)->Step();
  if (!row) {
    ADD_FAILURE() << sql << ": " << row.error().message();
    return "<error>";
  }
  // The markers in angle brackets keep a missing row, a NULL and an error apart from an empty
  // text.
  if (!*row) return "<none>";
  return (*st)->IsNull(0) ? "<null>" : (*st)->ColumnText(0);
}

void MariaDBTest::SetUp() {
  std::optional<config::DBConfig> server = TestServer();
  // The skip returns from SetUp with conn_ still null, which TearDown takes as nothing to clean
  // up.
  if (!server) GTEST_SKIP() << "no MariaDB server: run through tests/mariadb/server.sh (MDB_SOCKET unset)";
  cfg_ = *server;
  cfg_.Name = databaseFor(*::testing::UnitTest::GetInstance()->current_test_info());
  MySQLOptions bare;
  // The database named in cfg_ is created over this very connection, so it cannot be selected on
  // opening.
  bare.use_database = false;
  auto root = MySQLConnection::Open(cfg_, bare);
  ASSERT_TRUE(root) << root.error().message();
  // ExecScript returns an error object that is true on failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE((*root)->ExecScript(fmt::format(
      "DROP DATABASE IF EXISTS {0}; CREATE DATABASE {0} CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin",
      QuoteIdentifier(cfg_.Name))));
  conn_ = Connect();
  ASSERT_TRUE(conn_);
}

void MariaDBTest::TearDown() {
  if (!conn_) return;
  conn_.reset();
  MySQLOptions bare;
  bare.use_database = false;
  auto root = MySQLConnection::Open(cfg_, bare);
  if (!root) return;
  // The two suffixed names are the helper databases of a schema re-creation, which a test that
  // interrupts one can leave behind.
  for (std::string_view suffix : {"", "__stage", "__old"}) {
    (void)(*root)->ExecScript("DROP DATABASE IF EXISTS " + QuoteIdentifier(cfg_.Name + std::string(suffix)));
  }
}

std::unique_ptr<MySQLConnection> MariaDBTest::Connect(const MySQLOptions& options) {
  auto c = MySQLConnection::Open(cfg_, options);
  EXPECT_TRUE(c) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

void MariaDBTest::Exec(std::string_view sql) {
  DBError e = conn_->ExecScript(sql);
  EXPECT_FALSE(e) << sql << ": " << e.message();
}

std::string MariaDBTest::Scalar(std::string_view sql) { return QueryScalar(*conn_, sql); }

}  // namespace talvex::db::test
