/*
 * Builds draining, lookup by name and optional reads on Statement's virtual calls, so they work
 * the same for any engine.
 */
#include "db/statement.h"

namespace talvex::db {

DBError Statement::Exec() {
  for (;;) {
    DBResult<bool> row = Step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

std::optional<int> Statement::ColumnIndex(std::string_view name) const {
  for (int i = 0; i < ColumnCount(); ++i) {
    // The comparison is case-sensitive, and the leftmost of several equal names wins.
    if (ColumnName(i) == name) return i;
  }
  return std::nullopt;
}

std::optional<std::int64_t> Statement::ColumnOptionalInt64(int index) const {
  // Asked first, since a NULL reads as 0 and would pass for a stored zero.
  if (IsNull(index)) return std::nullopt;
  return ColumnInt64(index);
}

std::optional<double> Statement::ColumnOptionalDouble(int index) const {
  if (IsNull(index)) return std::nullopt;
  return ColumnDouble(index);
}

std::optional<std::string> Statement::ColumnOptionalText(int index) const {
  const std::optional<std::string_view> text = ColumnTextView(index);
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace talvex::db
