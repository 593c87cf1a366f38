/*
 * Renders a Table as aligned text, as CSV, or as a list of maps for the JSON and YAML writers. All
 * three read cells through Table::Cell, which fills short rows with nulls, and loop over the
 * columns, so cells beyond the last column are not written. Text and CSV share one conversion of a
 * cell to a string and then part ways: text escapes what would break a line, CSV quotes it.
 */
#include "tabular/table.h"

#include <fmt/format.h>

#include <algorithm>

#include "tabular/json.h"
#include "tabular/width.h"
#include "util/format.h"
#include "util/strings.h"

namespace talvex::tabular {

namespace {

// The cell past the end of a short row; made when first needed rather
// than before main in every run.
const Value& nullCell() {
  static const Value null;
  return null;
}

// A text cell with what would break the row's line escaped.
std::string Visible(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const char32_t c = util::DecodeRune(s, i, &len);
    // A length of 1 marks a byte that did not decode; a real U+FFFD takes three bytes and is
    // copied below.
    if (c == 0xFFFD && len == 1) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      out += c < 0x100 ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                       : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

std::string Plain(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "";
    case Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.AsInt());
    case Value::Kind::Text: return v.AsText();
    case Value::Kind::List:
    case Value::Kind::Map: return WriteJSONLine(v);
  }
  return "";
}

std::string CSVField(const Value& v) {
  // Decided before Plain, which turns both null and the empty text into an empty string.
  if (v.kind() == Value::Kind::Text && v.AsText().empty()) return "\"\"";
  const std::string s = Plain(v);
  const bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// row must be a valid index; only column is checked.
const Value& Table::Cell(size_t row, size_t column) const {
  const auto& r = rows[row];
  return column < r.size() ? r[column] : nullCell();
}

Value Table::ToValue() const {
  Value list = Value::List();
  for (size_t r = 0; r < rows.size(); ++r) {
    Value::Pairs pairs;
    // Value::Map sets pairs one by one, so columns of the same name end as one key holding the
    // last cell.
    for (size_t c = 0; c < columns.size(); ++c) pairs.emplace_back(columns[c], Cell(r, c));
    list.Append(Value::Map(std::move(pairs)));
  }
  return list;
}

std::string WriteText(const Table& t) {
  if (t.columns.empty()) return "";
  std::vector<std::vector<std::string>> lines;
  lines.emplace_back();
  for (const auto& c : t.columns) lines.back().push_back(Visible(util::AsciiUpper(c)));
  for (size_t r = 0; r < t.rows.size(); ++r) {
    lines.emplace_back();
    for (size_t c = 0; c < t.columns.size(); ++c) lines.back().push_back(Visible(Plain(t.Cell(r, c))));
  }
  // Measured on the escaped cells, since that is what gets printed: a line feed counts 2 as \n.
  std::vector<size_t> widths(t.columns.size(), 0);
  for (const auto& line : lines)
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // Never below zero, as widths[c] is the column's maximum: cn01 in a column 13 wide gets 13 -
      // 4 + 3 = 12 blanks. The loop below strips what padding leaves when the last cells are
      // empty.
      if (c + 1 < line.size()) text.append(widths[c] - DisplayWidth(line[c]) + 3, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
  return out;
}

std::string WriteCSV(const Table& t) {
  std::string out;
  auto line = [&](const std::vector<Value>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      out += CSVField(fields[i]);
    }
    out += '\n';
  };
  std::vector<Value> header;
  for (const auto& c : t.columns) header.push_back(Value::Text(c));
  line(header);
  for (size_t r = 0; r < t.rows.size(); ++r) {
    std::vector<Value> fields;
    for (size_t c = 0; c < t.columns.size(); ++c) fields.push_back(t.Cell(r, c));
    line(fields);
  }
  return out;
}

}  // namespace talvex::tabular
