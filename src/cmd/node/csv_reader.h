// Reading CSV as tabular::WriteCSV writes it (RFC 4180 with line feeds; a
// carriage return before a line feed is accepted too): an unquoted empty
// field is null, a quoted one the empty text, so the two stay apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace talvex::cmd::inventory_cmd {

struct CSVRecord {
  int line = 0;  // where the record starts, from 1
  std::vector<std::optional<std::string>> fields;
};

// Every record; blank lines are skipped. Refused: a quote inside an
// unquoted field, text after a closing quote, a quote never closed
// ("第 N 行: …").
Result<std::vector<CSVRecord>> ParseCSV(std::string_view text);

}  // namespace talvex::cmd::inventory_cmd
