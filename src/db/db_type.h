// The database engines the configuration's `db.type` can name, and the one
// place that reads that setting.
#pragma once

#include <optional>
#include <string_view>

namespace talvex::db {

enum class DBType { SQLite, MySQL };

// "sqlite" and "sqlite3" name SQLite, "mysql" and "mariadb" name MySQL, letter case
// aside; anything else (blanks around a name included) names no engine.
std::optional<DBType> ParseDBType(std::string_view text);

}  // namespace talvex::db
