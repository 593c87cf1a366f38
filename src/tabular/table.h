// The rows a list command prints: named columns and one cell per column
// (a scalar Value: text, integer, boolean or null), written for a terminal
// as an aligned table, or for scripts as JSON, YAML or CSV (see format.h).
#pragma once

#include <string>
#include <vector>

#include "tabular/value.h"

namespace talvex::tabular {

struct Table {
  std::vector<std::string> columns;      // the keys of JSON and YAML, the CSV header
  std::vector<std::vector<Value>> rows;  // a row shorter than columns ends in nulls

  // The cell of a row at a column; null past the row's end.
  const Value& Cell(size_t row, size_t column) const;
  // The rows as a list of maps keyed by the column names.
  Value ToValue() const;
};

// For a terminal: the column names in upper case as the header (NAME, IP,
// SERVE_DNS, the way kubectl and Slurm head their tables), then one line per
// row; every column as wide as its widest cell in terminal columns (a CJK
// character counts two), columns three blanks apart, left-aligned, no
// blanks at the end of a line. Null is an empty cell; control characters
// and bytes that are not UTF-8 are shown escaped (\n, \x01) so that each row
// stays one line; a list or map cell is shown as one-line JSON. A table
// without rows is the header alone: what to say instead is the caller's.
std::string WriteText(const Table& t);

// RFC 4180 with line feeds: the header line of the column names, then one
// line per row. A field holding a comma, a double quote, a line break or a
// blank at either end is double-quoted, a quote doubled; null is an empty
// field and the empty text is "", so the two stay apart; booleans are
// true and false.
//
// Line feeds rather than the RFC's CR LF: these files are read by shell
// loops, awk and cut on the head node, where a trailing CR would end up in
// the last field; every CSV reader accepts both.
std::string WriteCSV(const Table& t);

}  // namespace talvex::tabular
