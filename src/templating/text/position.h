// Places in template texts, and in the files they were taken from. A
// failure knows its byte offset in the text; the administrator needs the
// line and column, and, for a text that stood in a template file, the line
// and column in that file.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvex::templating::text {

// A place in a template text. line and column start at 1; the column counts
// characters (UTF-8 sequences, an invalid byte as one), not bytes, from the
// start of the line. offset is the byte offset in the text.
struct Position {
  int line = 0;
  int column = 0;
  size_t offset = 0;
};

// The place of the byte at `offset` (the end of the text when past it).
Position PositionAt(std::string_view text, size_t offset);

// Where a text stands in its template file, so that a failing expression can
// be pointed at in the file itself rather than in the text alone.
struct TextPos {
  int line = 0;    // 1-based line of the text's first line; 0 when unknown
  int column = 0;  // 1-based column (in characters) of its first character
  // A literal block keeps every line as written, shifted right by `indent`
  // columns, so any line and column in the text maps onto the file exactly.
  bool literal = false;
  int indent = 0;
  // Other texts are folded or unescaped: only this many bytes of their first
  // line stand in the file as they are.
  size_t verbatim = 0;
};

// A place in the template file.
struct FilePosition {
  enum class Kind {
    kUnknown,    // the text's place in the file is not known
    kExact,      // line and column are the place itself
    kTextStart,  // folding or escapes lost the layout: line and column are
                 // where the text begins
  };
  Kind kind = Kind::kUnknown;
  int line = 0;
  int column = 0;
};

// Maps `at`, a place in a text, into the file the text was taken from.
FilePosition PositionInFile(const TextPos& text, const Position& at);

}  // namespace talvex::templating::text
