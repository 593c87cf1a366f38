/*
 * Implements the test database once per engine and picks one from an environment variable. A test
 * gets its engine from FromEnvironment, calls Create to make the schema, and then opens
 * connections or reads through Rows and One, which share one lazily opened connection. The SQLite
 * side keeps its data in a scratch folder; the MariaDB side uses a generated database name and
 * drops that database in its destructor.
 */
#include "testing/engine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.h"
#include "db/mysql_connection.h"
#include "db/mysql_sql.h"
#include "db/mysql_test_server.h"
#include "db/sqlite_connection.h"
#include "db/statement.h"
#include "testing/database.h"

namespace talvex::test {

namespace {

// Owns its scratch folder through db_, so the database file goes with the engine, and Another gets
// a separate folder.
class SQLiteEngine final : public TestEngine {
 public:
  db::DBType type() const override { return db::DBType::SQLite; }
  Error Create() override { return db_.Create(); }

  std::unique_ptr<db::Connection> Open(const EngineOptions& options) override {
    db::SQLiteOptions o;
    o.busy_timeout_ms = options.lock_wait_ms;
    o.read_only = options.read_only;
    o.create = false;
    auto c = db::SQLiteConnection::Open(db_.file(), o);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  Result<std::unique_ptr<TestEngine>> Another() override {
    auto other = std::make_unique<SQLiteEngine>();
    if (Error e = other->Create()) return e;
    return std::unique_ptr<TestEngine>(std::move(other));
  }

 private:
  TestDatabase db_;
};

// Letters, digits and "_" only, and short enough for the helper databases'
// suffixes: the name of the running test, the process and a counter.
std::string databaseName() {
  static std::atomic<int> counter{0};
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Process and counter come before the test name, so the cut below shortens the test name and
  // leaves the distinguishing part whole, as in i4711_0_SomeTest.
  std::string name = fmt::format("i{}_{}_{}", getpid(), counter++, info ? info->name() : "none");
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // With the longest suffix, __stage, 48 characters become 55, within MySQL's limit of 64 for a
  // database name.
  return name.substr(0, 48);
}

class MariaDBEngine final : public TestEngine {
 public:
  // The configured database name is replaced, so `server` supplies the connection settings alone.
  // Another relies on this: it passes a copy of its own settings and still gets a different
  // database.
  explicit MariaDBEngine(config::DBConfig server) : cfg_(std::move(server)) { cfg_.Name = databaseName(); }

  ~MariaDBEngine() override {
    db::MySQLOptions bare;
    // Connects without selecting a database, since the test's own may not exist if Create failed
    // or was not called. Errors in this cleanup are ignored.
    bare.use_database = false;
    auto root = db::MySQLConnection::Open(cfg_, bare);
    if (!root) return;
    for (std::string_view suffix : {"", "__stage", "__old"}) {
      (void)(*root)->ExecScript("DROP DATABASE IF EXISTS " + db::QuoteIdentifier(cfg_.Name + std::string(suffix)));
    }
  }

  db::DBType type() const override { return db::DBType::MySQL; }

  Error Create() override {
    db::DB handle(cfg_);
    if (Error e = handle.InitSchema(false)) return e;
    return handle.Close();
  }

  std::unique_ptr<db::Connection> Open(const EngineOptions& options) override {
    db::MySQLOptions o;
    // Whole seconds with a floor of one: 5000 ms gives 5, 1500 gives 1, and 300 would give 0 but
    // is raised to 1.
    o.lock_wait_timeout_s = std::max(1, options.lock_wait_ms / 1000);
    auto c = db::MySQLConnection::Open(cfg_, o);
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return nullptr;
    // What a read-only file is to SQLite: every transaction refuses writes.
    if (options.read_only) {
      EXPECT_FALSE((*c)->ExecScript("SET SESSION TRANSACTION READ ONLY"));
    }
    return std::move(*c);
  }

  Result<std::unique_ptr<TestEngine>> Another() override {
    config::DBConfig server = cfg_;
    auto other = std::make_unique<MariaDBEngine>(server);
    if (Error e = other->Create()) return e;
    return std::unique_ptr<TestEngine>(std::move(other));
  }

 private:
  config::DBConfig cfg_;
};

}  // namespace

// Unset and empty both mean SQLite. An unknown name is an error rather than a fallback, so a
// misspelt setting does not quietly run the tests on the wrong engine.
Result<std::unique_ptr<TestEngine>> TestEngine::FromEnvironment() {
  const char* v = std::getenv("TALVEX_TEST_ENGINE");
  const std::string engine = v ? v : "";
  if (engine.empty() || engine == "sqlite") return std::unique_ptr<TestEngine>(std::make_unique<SQLiteEngine>());
  if (engine != "mariadb") return Errorf("TALVEX_TEST_ENGINE names no engine: {}", engine);
  std::optional<config::DBConfig> server = db::test::TestServer();
  if (!server) return Errorf("no MariaDB server: run through tests/mariadb/server.sh (MDB_SOCKET unset)");
  return std::unique_ptr<TestEngine>(std::make_unique<MariaDBEngine>(*server));
}

std::vector<std::string> TestEngine::Rows(const std::string& sql) {
  // Opened on first use, so that Create can run before it, and then kept. After a failed open the
  // next call tries again.
  if (!probe_) probe_ = Open();
  if (!probe_) return {};
  return RowsOf(*probe_, sql);
}

std::string TestEngine::One(const std::string& sql) {
  auto rows = Rows(sql);
  return rows.empty() ? "<no row>" : rows[0];
}

}  // namespace talvex::test
