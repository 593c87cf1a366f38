#include "db/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

#include "util/fs.h"

namespace talvex::db {

namespace {

ErrorKind kindOf(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return ErrorKind::kUnique;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return ErrorKind::kForeignKey;
    case SQLITE_CONSTRAINT_NOTNULL:
      return ErrorKind::kNotNull;
    case SQLITE_CONSTRAINT_CHECK:
      return ErrorKind::kCheck;
    default:
      break;
  }
  switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
      return ErrorKind::kConstraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::kBusy;
    case SQLITE_READONLY:
      return ErrorKind::kReadOnly;
    case SQLITE_CANTOPEN:
      return ErrorKind::kCantOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::kCorrupt;
    case SQLITE_FULL:
      return ErrorKind::kFull;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return ErrorKind::kMisuse;
    default:
      return ErrorKind::kOther;
  }
}

// A failed step or bind returns the primary code; the handle knows the
// extended one and the message, unless its last failure was another one (or
// there is no handle), in which case the code's generic text has to do.
DBError errorOf(sqlite3* handle, int rc) {
  if (handle == nullptr || (sqlite3_extended_errcode(handle) & 0xff) != (rc & 0xff)) {
    return DBError(kindOf(rc), rc, sqlite3_errstr(rc));
  }
  const int code = sqlite3_extended_errcode(handle);
  std::string text = sqlite3_errmsg(handle);
  // SQLite records the system's reason only for these two, and keeps it
  // until the next such failure: for others it would be stale.
  const int primary = code & 0xff;
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && sqlite3_system_errno(handle) != 0) {
    text += ": " + util::ErrnoText(sqlite3_system_errno(handle));
  }
  return DBError(kindOf(code), code, std::move(text));
}

class SQLiteStatement final : public Statement {
 public:
  explicit SQLiteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~SQLiteStatement() override { sqlite3_finalize(stmt_); }

  DBError BindInt64(int index, std::int64_t value) override {
    return kept(sqlite3_bind_int64(stmt_, index, value));
  }
  DBError BindDouble(int index, double value) override {
    return kept(sqlite3_bind_double(stmt_, index, value));
  }
  DBError BindText(int index, std::string_view value) override {
    // A null pointer would bind NULL; an empty view may carry one.
    const char* data = value.empty() ? "" : value.data();
    return kept(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  DBError BindBlob(int index, std::span<const std::uint8_t> value) override {
    if (value.empty()) return kept(sqlite3_bind_zeroblob(stmt_, index, 0));
    return kept(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
  }
  DBError BindNull(int index) override { return kept(sqlite3_bind_null(stmt_, index)); }

  int ParameterIndex(std::string_view name) const override {
    return sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  }

  DBResult<bool> Step() override {
    row_columns_ = 0;
    if (bind_error_) return bind_error_;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      row_columns_ = sqlite3_data_count(stmt_);
      return true;
    }
    if (rc == SQLITE_DONE) return false;
    return SQLiteError(sqlite3_db_handle(stmt_), rc);
  }

  void Reset() override {
    // Its result repeats the last step's failure, already reported.
    sqlite3_reset(stmt_);
    bind_error_ = {};
    row_columns_ = 0;
  }
  void ClearBindings() override { sqlite3_clear_bindings(stmt_); }

  std::int64_t Changes() const override { return sqlite3_changes64(sqlite3_db_handle(stmt_)); }
  std::int64_t LastInsertId() const override {
    return sqlite3_last_insert_rowid(sqlite3_db_handle(stmt_));
  }
  std::string Sql() const override { return sqlite3_sql(stmt_); }

  int ColumnCount() const override { return sqlite3_column_count(stmt_); }
  std::string ColumnName(int index) const override {
    const char* name = index >= 0 && index < ColumnCount() ? sqlite3_column_name(stmt_, index) : nullptr;
    return name ? name : "";
  }

  bool IsNull(int index) const override {
    return !readable(index) || sqlite3_column_type(stmt_, index) == SQLITE_NULL;
  }
  std::int64_t ColumnInt64(int index) const override {
    return readable(index) ? sqlite3_column_int64(stmt_, index) : 0;
  }
  double ColumnDouble(int index) const override {
    return readable(index) ? sqlite3_column_double(stmt_, index) : 0.0;
  }
  std::string ColumnText(int index) const override {
    if (!readable(index)) return {};
    // The text first, then its length: that order gives the length of the
    // text form rather than of a blob or number.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (text == nullptr) return {};
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  std::optional<std::string_view> ColumnTextView(int index) const override {
    if (!readable(index)) return std::nullopt;
    // No text is NULL, or a text SQLite could not make (out of memory),
    // which reads as an empty text as ColumnText has it. SQLite keeps the
    // text it made until the row changes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (text == nullptr) {
      if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
      return std::string_view();
    }
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  std::vector<std::uint8_t> ColumnBlob(int index) const override {
    if (!readable(index)) return {};
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    if (data == nullptr) return {};
    return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_, index));
  }

 private:
  // SQLite leaves a column index out of range undefined.
  // Counted once a row: every column read asks.
  bool readable(int index) const { return index >= 0 && index < row_columns_; }

  DBError kept(int rc) {
    if (rc == SQLITE_OK) return {};
    DBError err = SQLiteError(sqlite3_db_handle(stmt_), rc);
    if (!bind_error_) bind_error_ = err;
    return err;
  }

  sqlite3_stmt* stmt_;
  DBError bind_error_;
  int row_columns_ = 0;  // of the row ready to be read; 0 when none is
};

const char* beginText(TransactionMode mode) {
  switch (mode) {
    case TransactionMode::kDeferred:
      return "BEGIN DEFERRED";
    case TransactionMode::kImmediate:
      return "BEGIN IMMEDIATE";
    case TransactionMode::kExclusive:
      return "BEGIN EXCLUSIVE";
  }
  return "BEGIN";
}

}  // namespace

DBError SQLiteError(sqlite3* handle, int rc) { return errorOf(handle, rc); }

DBResult<std::unique_ptr<SQLiteConnection>> SQLiteConnection::Open(const std::string& path,
                                                                  const SQLiteOptions& options) {
  int flags = SQLITE_OPEN_READONLY;
  if (!options.read_only) flags = SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (handle == nullptr) return SQLiteError(nullptr, rc);
  std::unique_ptr<SQLiteConnection> conn(new SQLiteConnection(handle, true));
  if (rc != SQLITE_OK) return SQLiteError(handle, rc);
  sqlite3_busy_timeout(handle, options.busy_timeout_ms);
  if (options.foreign_keys) {
    if (DBError e = conn->ExecScript("PRAGMA foreign_keys = ON")) return e;
  }
  return conn;
}

SQLiteConnection::~SQLiteConnection() {
  // close_v2 waits for statements still alive instead of failing.
  if (owned_) sqlite3_close_v2(handle_);
}

DBResult<std::unique_ptr<Statement>> SQLiteConnection::Prepare(std::string_view sql) {
  if (sql.empty()) return DBError(ErrorKind::kMisuse, SQLITE_MISUSE, "SQL 文本中没有语句");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return SQLiteError(handle_, rc);
  std::unique_ptr<Statement> out(stmt ? new SQLiteStatement(stmt) : nullptr);
  if (!out) return DBError(ErrorKind::kMisuse, SQLITE_MISUSE, "SQL 文本中没有语句");

  // Whatever follows the first statement must be blanks or comments, which
  // prepare to nothing; a second statement would otherwise be dropped
  // without a word.
  const std::string_view rest = sql.substr(static_cast<size_t>(tail - sql.data()));
  sqlite3_stmt* next = nullptr;
  const int rc2 = sqlite3_prepare_v2(handle_, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
  if (rc2 != SQLITE_OK || next != nullptr) {
    sqlite3_finalize(next);
    return DBError(ErrorKind::kMisuse, SQLITE_MISUSE, "SQL 文本含有不止一条语句");
  }
  return out;
}

DBError SQLiteConnection::ExecScript(std::string_view sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(handle_, std::string(sql).c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  // sqlite3_exec hands its message over itself; the code is the handle's.
  const int code = sqlite3_extended_errcode(handle_);
  DBError err(kindOf(code), code, msg ? std::string(msg) : std::string(sqlite3_errstr(rc)));
  sqlite3_free(msg);
  return err;
}

DBError SQLiteConnection::Begin(TransactionMode mode) { return ExecScript(beginText(mode)); }
DBError SQLiteConnection::Commit() { return ExecScript("COMMIT"); }
DBError SQLiteConnection::Rollback() { return ExecScript("ROLLBACK"); }
bool SQLiteConnection::InTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

}  // namespace talvex::db
