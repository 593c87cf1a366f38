/*
 * Maps between the output formats and their names, and hands a table to the writer for the chosen
 * one: text and CSV work on the table itself, JSON and YAML on the value from ToValue().
 */
#include "tabular/format.h"

#include "tabular/json.h"
#include "tabular/yaml.h"

namespace talvex::tabular {

std::string FormatName(Format f) {
  switch (f) {
    case Format::Table: return "table";
    case Format::JSON: return "json";
    case Format::YAML: return "yaml";
    case Format::CSV: return "csv";
  }
  return "";
}

Result<Format> ParseFormat(std::string_view name, std::initializer_list<Format> allowed) {
  std::string choices;
  for (Format f : allowed) {
    if (FormatName(f) == name) return f;
    // Names gather in the order of allowed, so a miss can list each choice.
    choices += (choices.empty() ? "" : ", ") + FormatName(f);
  }
  return Errorf("不支持的输出格式: {} (可选: {})", name, choices);
}

std::string Write(const Table& t, Format f) {
  switch (f) {
    case Format::Table: return WriteText(t);
    case Format::JSON: return WriteJSON(t.ToValue());
    case Format::YAML: return WriteYAML(t.ToValue());
    case Format::CSV: return WriteCSV(t);
  }
  return "";
}

}  // namespace talvex::tabular
