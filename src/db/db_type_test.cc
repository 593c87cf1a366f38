/*
 * Runs a table of spellings through ParseDBType, pairing each with the engine it must give or with
 * nullopt where it must be refused.
 */
#include "db/db_type.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::db {
namespace {

TEST(ParseDBTypeTest, Names) {
  struct Case {
    std::string text;
    std::optional<DBType> want;
  };
  // "sqlite4" and "sqlit" are one character off, so a match by prefix would fail here.
  const std::vector<Case> cases = {
      {"sqlite", DBType::SQLite},
      {"sqlite3", DBType::SQLite},
      {"SQLite", DBType::SQLite},
      {"SQLITE3", DBType::SQLite},
      {"mysql", DBType::MySQL},
      {"MySQL", DBType::MySQL},
      {"", std::nullopt},
      {"sqlite4", std::nullopt},
      {"sqlit", std::nullopt},
      {" sqlite", std::nullopt},
      {"mysql ", std::nullopt},
      {"mariadb", DBType::MySQL},
      {"MariaDB", DBType::MySQL},
      {"maria", std::nullopt},
      {"postgres", std::nullopt},
      // Only ASCII letters fold: a full-width or dotless-i look-alike is no name.
      {"ＳＱＬｉｔｅ", std::nullopt},
      {"SQLİTE", std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    // Comparing whole optionals needs no dereference of an empty one, and EXPECT lets later rows
    // run.
    EXPECT_EQ(ParseDBType(tc.text), tc.want);
  }
}

}  // namespace
}  // namespace talvex::db
