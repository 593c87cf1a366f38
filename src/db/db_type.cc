#include "db/db_type.h"

#include <string>

#include "util/strings.h"

namespace talvex::db {

std::optional<DBType> ParseDBType(std::string_view text) {
  const std::string name = util::AsciiLower(text);
  if (name == "sqlite" || name == "sqlite3") return DBType::SQLite;
  // MariaDB speaks MySQL's protocol and dialect: one engine, two names.
  if (name == "mysql" || name == "mariadb") return DBType::MySQL;
  return std::nullopt;
}

}  // namespace talvex::db
