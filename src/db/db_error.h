// A failure reported by the database engine. Besides the engine's own text it
// keeps what kind of failure it was and the engine's code, so that a caller
// can tell a duplicate name from a locked file and word its own message.
#pragma once

#include <string>
#include <utility>

#include "util/error.h"

namespace talvex::db {

// What went wrong, the same on every engine. Each engine maps its own codes
// onto these; anything it cannot place is kOther.
enum class ErrorKind {
  kNone,        // no failure
  kUnique,      // a UNIQUE or PRIMARY KEY constraint
  kForeignKey,  // a FOREIGN KEY constraint
  kNotNull,     // a NOT NULL constraint
  kCheck,       // a CHECK constraint
  kConstraint,  // another constraint (a trigger's RAISE, for one)
  kBusy,        // another connection holds the lock past the busy timeout
  kDeadlock,    // the engine undid the transaction to break a lock cycle; retry it
  kReadOnly,    // the file or the connection is read-only
  kCantOpen,    // the file cannot be opened
  kCorrupt,     // the file is not a database, or is damaged
  kFull,        // the disk or the database is full
  kMisuse,      // a parameter or column that does not exist, a statement used wrongly
  kOther,
};

class DBError {
 public:
  // No failure.
  DBError() = default;
  // `code` is the engine's own: SQLite's extended result code
  // (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY, ...).
  DBError(ErrorKind kind, int code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  explicit operator bool() const { return kind_ != ErrorKind::kNone; }
  bool ok() const { return kind_ == ErrorKind::kNone; }

  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  // The engine's text, e.g. "UNIQUE constraint failed: nodes.name".
  const std::string& message() const { return message_; }

  // As a plain error value, so that `Wrapf(err, "查询数据库表失败: {}")` and
  // `return err;` from a function returning Error work unchanged.
  operator Error() const {  // NOLINT: implicit by design
    return ok() ? Error() : Error(message_);
  }

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  int code_ = 0;
  std::string message_;
};

// A value or the engine's failure that prevented it.
template <typename T>
using DBResult = Result<T, DBError>;

}  // namespace talvex::db
