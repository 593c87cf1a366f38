// Statement text as both engines accept it, made ready for MariaDB's server.
// Statements are written once, for SQLite and MariaDB alike, with numbered
// parameters ("?1", "?2", or "?" meaning the next number) and named ones
// (":name"). MariaDB's server knows only "?", one per use, numbered by
// position; the translation replaces every parameter by "?" and records which
// of the statement's numbered parameters each "?" stands for. The numbers are
// SQLite's: "?N" is N, ":name" and "?" take one more than the largest number
// given so far, and a name used again keeps its number. "@name" and "$name"
// are left alone: on MariaDB they are the server's variables.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_error.h"

namespace talvex::db {

struct MySQLStatementText {
  // The statement with "?" for every parameter and without a trailing ";".
  std::string sql;
  // For each "?" of `sql`, in order, the parameter number it stands for.
  std::vector<int> uses;
  // The largest parameter number: positions 1 to this can be bound.
  int count = 0;
  // Named parameters with their prefix (":name") and number.
  std::vector<std::pair<std::string, int>> names;
};

// Quotes and comments are respected: a "?"
// or ";" inside a text, a quoted name or a comment is no parameter and no end.
// Refuses text without a statement and text that holds a second statement.
DBResult<MySQLStatementText> TranslateStatement(std::string_view sql);

// Whether `sql` holds nothing but blanks, comments and ";".
bool IsBlankSql(std::string_view sql);

// `name` between backquotes, with any backquote in it doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace talvex::db
