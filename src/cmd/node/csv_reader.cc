/*
 * Splits CSV text into records in a single pass, keeping the line on which each one starts for
 * later messages. Quoted fields may hold commas, quotes and line breaks.
 */
#include "cmd/node/csv_reader.h"

namespace talvex::cmd::inventory_cmd {

Result<std::vector<CSVRecord>> ParseCSV(std::string_view text) {
  std::vector<CSVRecord> out;
  size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      i += text[i] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    CSVRecord rec;
    rec.line = line;
    for (;;) {
      // Stays unset for an unquoted empty field, whereas a quoted one gives an empty string: a,,""
      // yields a, nothing and "".
      std::optional<std::string> field;
      if (i < text.size() && text[i] == '"') {
        const int opened = line;
        std::string value;
        ++i;
        for (;;) {
          if (i >= text.size()) return Errorf("第 {} 行: 引号未闭合", opened);
          const char c = text[i++];
          if (c == '"') {
            // A doubled quote stands for one quote in the value; a single one ends the field.
            if (i < text.size() && text[i] == '"') {
              value += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          value += c;
        }
        field = std::move(value);
      } else {
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          if (text[i] == '"') return Errorf("第 {} 行: 未加引号的字段中有引号", line);
          ++i;
        }
        if (i > start) field = std::string(text.substr(start, i - start));
      }
      rec.fields.push_back(std::move(field));
      // Tested after the push, so text ending in a comma still gets its last, unset field.
      if (i >= text.size()) break;
      if (text[i] == ',') {
        ++i;
        continue;
      }
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // A carriage return without a newline also ends up here, as it stops an unquoted field.
      if (text[i] != '\n') return Errorf("第 {} 行: 引号后有多余的字符", line);
      ++i;
      ++line;
      break;
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace talvex::cmd::inventory_cmd
