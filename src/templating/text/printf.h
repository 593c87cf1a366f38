// The print, printf and println functions of the language, formatting the
// way Go's fmt package does for the kinds of Value there are.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "templating/text/value.h"

namespace talvex::templating::text {

// Each appends to *out and returns false, leaving the text cut short, once
// *out would grow beyond max_size bytes.

// Operands in their default form, with a blank between two operands when
// neither is a string.
bool Sprint(std::string* out, std::span<const Value> args, size_t max_size);

// Operands in their default form, always separated by blanks, then "\n".
bool Sprintln(std::string* out, std::span<const Value> args, size_t max_size);

// format with its verbs replaced: %v %+v %#v %T %t %d %b %o %O %x %X %c %q
// %U %e %E %f %F %g %G %s %%, with the flags + - # 0 and blank, widths and
// precisions (also given by *). %+q escapes every character beyond ASCII;
// %#q writes a text between backquotes where a raw string can hold it.
// Faults show in the text as Go shows them: %!d(string=abc), %!d(MISSING),
// %!(EXTRA int=1), %!(NOVERB), %!(BADWIDTH).
bool Sprintf(std::string* out, std::string_view format, std::span<const Value> args, size_t max_size);

}  // namespace talvex::templating::text
