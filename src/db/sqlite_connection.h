// The SQLite engine behind Connection and Statement. Everything that knows
// SQLite's C interface lives here and in db.cc's opening of the cluster
// database; the rest of the system sees the engine-neutral interfaces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"

struct sqlite3;

namespace talvex::db {

struct SQLiteOptions {
  bool read_only = false;
  bool create = true;  // create the file when it is missing (not with read_only)
  int busy_timeout_ms = 5000;
  bool foreign_keys = true;
};

class SQLiteConnection final : public Connection {
 public:
  // Opens the file; the connection closes it when it goes.
  static DBResult<std::unique_ptr<SQLiteConnection>> Open(const std::string& path,
                                                          const SQLiteOptions& options = {});

  // Works on a connection that someone else opened and will close; it must
  // outlive this object and every statement prepared through it.
  explicit SQLiteConnection(sqlite3* handle) : handle_(handle), owned_(false) {}

  ~SQLiteConnection() override;
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  DBType type() const override { return DBType::SQLite; }
  DBResult<std::unique_ptr<Statement>> Prepare(std::string_view sql) override;
  DBError ExecScript(std::string_view sql) override;
  DBError Begin(TransactionMode mode) override;
  DBError Commit() override;
  DBError Rollback() override;
  bool InTransaction() const override;

  sqlite3* handle() const { return handle_; }

 private:
  SQLiteConnection(sqlite3* handle, bool owned) : handle_(handle), owned_(owned) {}

  sqlite3* handle_;
  bool owned_;
};

// The failure that result code `rc` stands for on `handle` (which may be
// null): SQLite's message, with the operating system's reason where SQLite
// recorded one for this failure, and the extended code.
DBError SQLiteError(sqlite3* handle, int rc);

}  // namespace talvex::db
