// The literal syntaxes of the language: "..." with backslash escapes,
// `...` taken as written, and 'c' character constants.
#pragma once

#include <string>
#include <string_view>

namespace talvex::templating::text {

// Decodes a quoted literal, delimiters included. Escapes: \a \b \f \n \r \t
// \v \\ \" \xHH \OOO \uHHHH \UHHHHHHHH. A raw literal keeps everything but
// carriage returns. False on a malformed literal.
bool UnquoteString(std::string_view literal, std::string* out);

// Decodes 'c' or an escape such as '\n', '\x41', '\u00e9', '\''.
bool UnquoteChar(std::string_view literal, char32_t* out);

}  // namespace talvex::templating::text
