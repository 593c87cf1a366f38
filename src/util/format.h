// Text forms shared by messages: quoted strings, lists and maps written the
// way the operator sees them in help, errors and debug lines.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::util {

// "text" in double quotes with backslash escapes (\" \\ \n \t \r, other
// control bytes as \xNN or \uNNNN, invalid UTF-8 bytes as \xNN); printable
// UTF-8 stays as it is.
std::string Quote(std::string_view text);

// One character in single quotes with the same escapes ('\'' for a quote).
std::string QuoteRune(char32_t rune);

// The same, keeping only printable ASCII as it is: every other character
// becomes an escape (\u8282 for 节, \U0001f600 beyond the BMP), so the text
// survives any channel that is not UTF-8 clean.
std::string QuoteASCII(std::string_view text);
std::string QuoteRuneASCII(char32_t rune);

// Appends `text` as a JSON string: quotes, and backslash escapes for the
// quote, the backslash and control characters; other bytes as they are.
void AppendJSONString(std::string& out, std::string_view text);

// [a b c]: the items separated by single spaces inside square brackets.
std::string FormatList(const std::vector<std::string>& items);

// map[k1:v1 k2:v2]: the pairs in key order.
std::string FormatMap(const std::map<std::string, std::string>& pairs);

// Decodes one UTF-8 sequence at text[pos]; returns the code point and sets
// *len to the bytes used. An invalid byte gives U+FFFD with *len = 1.
char32_t DecodeRune(std::string_view text, size_t pos, size_t* len);

// Appends the UTF-8 form of a code point.
void AppendRune(std::string* out, char32_t rune);

}  // namespace talvex::util
