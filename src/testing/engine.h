// The cluster database of one test on either engine, so that one test body
// runs against SQLite and against MariaDB. The engine is the one
// TALVEX_TEST_ENGINE names: "sqlite" (or unset) for a file in a scratch
// folder (TestDatabase), "mariadb" for a database of the test's own on the
// server tests/mariadb/server.sh started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/error.h"

namespace talvex::test {

struct EngineOptions {
  // How long a statement waits for a lock another connection holds (on
  // MariaDB in whole seconds, at least one).
  int lock_wait_ms = 5000;
  bool read_only = false;
};

class TestEngine {
 public:
  // The engine the environment asks for, or why it cannot be had (a reason
  // for GTEST_SKIP).
  static Result<std::unique_ptr<TestEngine>> FromEnvironment();

  virtual ~TestEngine() = default;

  virtual db::DBType type() const = 0;

  // The whole schema, made the way `talvex init database` makes it.
  virtual Error Create() = 0;

  // A connection of its own, as another process (another head node) would
  // have. Null after a test failure when it cannot be opened.
  virtual std::unique_ptr<db::Connection> Open(const EngineOptions& options = {}) = 0;

  // Another database on the same engine, with the schema, for a test that
  // needs a second inventory.
  virtual Result<std::unique_ptr<TestEngine>> Another() = 0;

  // Every row of `sql` on a connection kept for looking, its columns joined
  // by "|" (NULL as "NULL"); failures are test failures.
  std::vector<std::string> Rows(const std::string& sql);
  // The first row, or "<no row>".
  std::string One(const std::string& sql);

 private:
  std::unique_ptr<db::Connection> probe_;
};

}  // namespace talvex::test
