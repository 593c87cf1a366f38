// The MariaDB server that tests/mariadb/server.sh started for these tests,
// told through the environment, and a fixture that gives each test a
// database of its own on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config.h"
#include "db/mysql_connection.h"

namespace talvex::db::test {

// Root on the server's socket, with no database; nothing when the tests run
// without the script.
std::optional<config::DBConfig> TestServer();

// TCP to the same server, when it listens on TCP.
std::optional<config::DBConfig> TestServerTcp();

class MariaDBTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Another root connection into the test's database.
  std::unique_ptr<MySQLConnection> Connect(const MySQLOptions& options = {});
  // Runs `sql` on conn_; a failure fails the test.
  void Exec(std::string_view sql);
  // The first column of the first row, as text; "<none>" without rows.
  std::string Scalar(std::string_view sql);

  config::DBConfig cfg_;  // root, Name the test's own database
  std::unique_ptr<MySQLConnection> conn_;
};

std::string QueryScalar(MySQLConnection& conn, std::string_view sql);

}  // namespace talvex::db::test
