// JSON text of a value, for scripts: numbers as numbers, null as null, map
// keys in their order, texts as UTF-8 with only what JSON requires escaped
// (plus U+2028 and U+2029, which end a line in JavaScript). A byte that is
// not UTF-8 becomes U+FFFD, since JSON text is UTF-8 by definition.
#pragma once

#include <string>

#include "tabular/value.h"

namespace talvex::tabular {

// Two-blank indents, one item or pair per line, a line break at the end;
// empty lists and maps as [] and {}.
std::string WriteJSON(const Value& v);

// The same on one line, with no blanks: for a nested value in a table cell.
std::string WriteJSONLine(const Value& v);

// "text" with JSON escapes.
std::string JSONString(const std::string& text);

}  // namespace talvex::tabular
