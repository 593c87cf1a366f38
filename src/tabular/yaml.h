// YAML text of a value, stable and unambiguous: block style with two-blank
// indents, map keys in their order, and a text written bare only when every
// YAML reader (1.1 or 1.2) takes it back as that same text.
//
// Why a writer of our own rather than libfyaml's emitter: the output must be
// byte-stable across libfyaml versions (export, re-import and export again
// gives the same file), and the quoting rule here is stricter than a 1.2
// emitter's: "yes", "on", "10.1.0.1" (a float to the 1.1 expression) and
// "12:30" (a 1.1 base-60 number) must be quoted for older readers too.
#pragma once

#include <string>

#include "tabular/value.h"

namespace talvex::tabular {

// A list of maps reads:
//   - name: cn01
//     cpus: 64
//     aliases:
//       - cn01-ib
// Empty lists and maps are [] and {}; null is null; the text ends in a line
// break.
std::string WriteYAML(const Value& v);

// One text as a YAML scalar: bare when that is safe, else in double quotes
// with escapes. A bare text starts with a letter, "_", "/" or a non-ASCII
// character, holds only letters, digits, non-ASCII characters, inner blanks
// and "_./@+-", and is none of the words that read as null or a boolean in
// any letter case (null, true, false, yes, no, on, off, y, n). So every
// text that starts with a digit, or holds ":" or "#", is quoted.
std::string YAMLScalar(const std::string& text);

}  // namespace talvex::tabular
