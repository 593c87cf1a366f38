// Paths as text: file names are any bytes but "/" and NUL, while manifests,
// reports and modulefiles are lines of UTF-8. These escape what a line
// cannot hold and read it back byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::soft {

// The length of the well-formed UTF-8 sequence of two to four bytes at
// `s[i]`, or 0 when there is none (an ASCII byte, a stray or overlong byte,
// a surrogate, past U+10FFFF).
size_t Utf8SequenceLength(std::string_view s, size_t i);

// True when `s` is well-formed UTF-8 with no byte below 0x20 and no 0x7f.
bool IsPrintableUtf8(std::string_view s);

// One word without spaces: printable ASCII but space and backslash, and
// well-formed UTF-8 sequences, stay as they are; a backslash is "\\" and
// every other byte "\xHH" (two lower-case hexadecimal digits), so a name
// with a space, a newline or a byte that is not UTF-8 survives a line.
std::string EscapePath(std::string_view raw);

// The inverse of EscapePath; nothing for a malformed escape, a bare space
// or control byte, or a stray byte that EscapePath would have escaped.
std::optional<std::string> UnescapePath(std::string_view text);

}  // namespace talvex::soft
