// The MariaDB engine behind Connection and Statement, on MariaDB's C client
// (loaded at first use, see mariadb_api.h). Statements are written as for
// SQLite (mysql_sql.h says how parameters are numbered) and behave alike:
// texts compare byte for byte, CURRENT_TIMESTAMP is in UTC, an UPDATE counts
// the rows it matched, strings too long for a column and other values the
// server would bend are refused. Each connection reads READ COMMITTED: two
// head nodes adding the same name are kept apart by the unique keys (and
// SELECT ... FOR UPDATE), which hold at that level without the deadlocks of
// REPEATABLE READ's gap locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "db/connection.h"

struct st_mysql;

namespace talvex::db {

struct MySQLOptions {
  // Whether the connection starts in the configured database. Without it
  // the connection has no current database until UseDatabase, and a
  // database that does not exist yet is no failure.
  bool use_database = true;
  int connect_timeout_s = 10;
  // How long a statement waits for a row lock another connection holds:
  // SQLite's busy timeout.
  int lock_wait_timeout_s = 5;
};

class MySQLConnection final : public Connection {
 public:
  // Connects as `cfg` says: through the Unix socket `Socket` when it is set
  // and `Host` is empty or "localhost", else over TCP to `Host` (empty meaning
  // "localhost") and `Port` (0 meaning 3306); as `User` with `Password`, into
  // the database `Name`. A failure to reach or log in to the server is
  // kCantOpen with the client's message; no message holds the password.
  static DBResult<std::unique_ptr<MySQLConnection>> Open(const config::DBConfig& cfg,
                                                         const MySQLOptions& options = {});

  ~MySQLConnection() override;
  MySQLConnection(const MySQLConnection&) = delete;
  MySQLConnection& operator=(const MySQLConnection&) = delete;

  DBType type() const override { return DBType::MySQL; }
  DBResult<std::unique_ptr<Statement>> Prepare(std::string_view sql) override;
  // The server splits the text into statements, so that a trigger's body
  // with its own ";" is one statement.
  DBError ExecScript(std::string_view sql) override;
  // MariaDB takes row locks as statements reach the rows, whatever the mode:
  // kImmediate and kExclusive start a plain transaction, and what kImmediate
  // promises on SQLite comes here from SELECT ... FOR UPDATE and the unique
  // keys. kDeferred, a reader's mode, reads one snapshot taken at its start
  // (REPEATABLE READ), as a deferred transaction on SQLite does.
  DBError Begin(TransactionMode mode) override;
  DBError Commit() override;
  DBError Rollback() override;
  // As the server last reported it: false after the server undid the
  // transaction itself (a deadlock, a Galera conflict).
  bool InTransaction() const override;

  // Makes `name` the current database.
  DBError UseDatabase(const std::string& name);

  st_mysql* handle() const { return handle_; }

 private:
  explicit MySQLConnection(st_mysql* handle) : handle_(handle) {}

  // One statement with no parameters and no rows wanted.
  DBError query(std::string_view sql);

  st_mysql* handle_;
};

}  // namespace talvex::db
