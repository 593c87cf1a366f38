// An open connection to one database engine: what statements, scripts and
// transactions need from it. SQLiteConnection is the engine in use; a second
// engine adds a class of its own beside it, and code written against this
// interface runs on both.
#pragma once

#include <memory>
#include <string_view>

#include "db/db_error.h"
#include "db/db_type.h"
#include "db/statement.h"

namespace talvex::db {

// When a transaction takes its locks.
enum class TransactionMode {
  // At the first statement that needs them: readers never wait, but a
  // reader that later writes may find another writer got there first.
  kDeferred,
  // The write lock at once, waiting up to the busy timeout: no other
  // writer can slip in between this transaction's reads and its writes.
  kImmediate,
  // As kImmediate, and on SQLite without write-ahead logging readers are
  // kept out too.
  kExclusive,
};

class Connection {
 public:
  virtual ~Connection() = default;

  virtual DBType type() const = 0;

  // One statement, ready for binding. Text after the first statement is
  // refused, so that a statement cannot carry a second one along.
  virtual DBResult<std::unique_ptr<Statement>> Prepare(std::string_view sql) = 0;

  // Runs every statement of `sql` in turn, with no parameters, stopping at
  // the first that fails.
  virtual DBError ExecScript(std::string_view sql) = 0;

  virtual DBError Begin(TransactionMode mode) = 0;
  virtual DBError Commit() = 0;
  virtual DBError Rollback() = 0;
  // Whether a transaction is open. The engine may end one itself after some
  // failures (SQLite after a full disk or an I/O error).
  virtual bool InTransaction() const = 0;

 protected:
  Connection() = default;
};

}  // namespace talvex::db
