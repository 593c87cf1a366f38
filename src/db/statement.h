// A prepared statement: parameters bound by position, stepped row by row,
// its columns read by type, reset and used again. The interface says nothing
// about the engine; each engine's connection hands out its own kind
// (SQLiteConnection::Prepare), and the statement is finalised when it goes
// out of scope.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_error.h"

namespace talvex::db {

class Statement {
 public:
  virtual ~Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // --- parameters: positions count from 1, as in the SQL text ("?1", "?") --
  //
  // A bind that fails (a position the statement does not have, a text too
  // large) is returned and also kept: the next Step reports it instead of
  // running the statement with a parameter missing. Reset forgets it.
  virtual DBError BindInt64(int index, std::int64_t value) = 0;
  virtual DBError BindDouble(int index, double value) = 0;
  // The text is copied; an empty text is an empty text, not NULL.
  virtual DBError BindText(int index, std::string_view value) = 0;
  // The bytes are copied; no bytes is an empty blob, not NULL.
  virtual DBError BindBlob(int index, std::span<const std::uint8_t> value) = 0;
  virtual DBError BindNull(int index) = 0;

  // The position of a named parameter (":name", "@name", "$name"), or 0,
  // which every bind refuses, when the statement has none of that name.
  virtual int ParameterIndex(std::string_view name) const = 0;

  DBError Bind(int index, std::int64_t value) { return BindInt64(index, value); }
  DBError Bind(int index, int value) { return BindInt64(index, value); }
  DBError Bind(int index, bool value) { return BindInt64(index, value ? 1 : 0); }
  DBError Bind(int index, double value) { return BindDouble(index, value); }
  DBError Bind(int index, std::string_view value) { return BindText(index, value); }
  DBError Bind(int index, const std::string& value) { return BindText(index, value); }
  // A null pointer binds NULL.
  DBError Bind(int index, const char* value) {
    return value ? BindText(index, value) : BindNull(index);
  }
  DBError Bind(int index, std::nullopt_t) { return BindNull(index); }
  // An absent value binds NULL.
  template <typename T>
  DBError Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : BindNull(index);
  }

  // --- running --------------------------------------------------------------

  // Runs the statement to its next row: true when a row is ready to be read,
  // false when there are no more. After false, or after a failure, the
  // statement must be reset before it runs again.
  virtual DBResult<bool> Step() = 0;

  // Steps until the statement is done, for statements whose rows (if any)
  // are not wanted: INSERT, UPDATE, DELETE, DDL.
  DBError Exec();

  // Makes the statement ready to run again. The bound values stay; bind new
  // ones over them, or clear them.
  virtual void Reset() = 0;
  // Sets every parameter back to NULL.
  virtual void ClearBindings() = 0;

  // Rows that the last INSERT, UPDATE or DELETE changed, and the id the last
  // INSERT gave its row.
  virtual std::int64_t Changes() const = 0;
  virtual std::int64_t LastInsertId() const = 0;

  // The SQL text as prepared.
  virtual std::string Sql() const = 0;

  // --- the result columns: known once prepared --------------------------------

  // Columns count from 0.
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int index) const = 0;
  // The position of the result column of that name, when there is one.
  std::optional<int> ColumnIndex(std::string_view name) const;

  // --- the current row: valid after Step returned true ------------------------
  //
  // A NULL reads as 0, 0.0, "" or no bytes. A column that does not exist,
  // or any column when no row is ready, reads as NULL.

  virtual bool IsNull(int index) const = 0;
  virtual std::int64_t ColumnInt64(int index) const = 0;
  virtual double ColumnDouble(int index) const = 0;
  virtual std::string ColumnText(int index) const = 0;
  virtual std::vector<std::uint8_t> ColumnBlob(int index) const = 0;

  // The column's value, or nothing when it is NULL.
  std::optional<std::int64_t> ColumnOptionalInt64(int index) const;
  std::optional<double> ColumnOptionalDouble(int index) const;
  std::optional<std::string> ColumnOptionalText(int index) const;
  // The same text without a copy: a view of it where the row holds it,
  // valid until the statement steps, resets or goes. Each engine reads it
  // in one call, as rows of many text columns are read by the hundred
  // thousand; ColumnOptionalText is its copy.
  virtual std::optional<std::string_view> ColumnTextView(int index) const = 0;

 protected:
  Statement() = default;
};

}  // namespace talvex::db
