// The output formats of the list commands (-o table|json|yaml|csv) and the
// one call that writes a table in the chosen one.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tabular/table.h"
#include "util/error.h"

namespace talvex::tabular {

enum class Format { Table, JSON, YAML, CSV };

// "table", "json", "yaml", "csv".
std::string FormatName(Format f);

// The format a -o value names, among those the command offers (node show:
// yaml and json only); exact lower-case names. Anything else:
// "不支持的输出格式: xml (可选: table, json, yaml, csv)".
Result<Format> ParseFormat(std::string_view name,
                           std::initializer_list<Format> allowed = {Format::Table, Format::JSON,
                                                                    Format::YAML, Format::CSV});

// The whole standard output of a list command in that format.
std::string Write(const Table& t, Format f);

}  // namespace talvex::tabular
