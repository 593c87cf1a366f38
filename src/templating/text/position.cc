/*
 * Finds the line and column of a byte offset by scanning the text from its start, then maps that
 * place into the file the text was taken from.
 */
#include "templating/text/position.h"

#include "util/format.h"

namespace talvex::templating::text {

Position PositionAt(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position p;
  p.offset = offset;
  p.line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = 1;
  for (size_t i = line_start; i < offset;) {
    size_t len;
    util::DecodeRune(text, i, &len);
    i += len;
    ++p.column;
  }
  return p;
}

FilePosition PositionInFile(const TextPos& text, const Position& at) {
  using Kind = FilePosition::Kind;
  if (text.line <= 0 || at.line <= 0) return {};
  if (text.literal) return {Kind::kExact, text.line + at.line - 1, text.indent + at.column};
  // Both columns start at 1, so one is taken off: column 3 of a text beginning at file column 5 is
  // file column 7.
  if (at.line == 1 && at.offset <= text.verbatim) return {Kind::kExact, text.line, text.column + at.column - 1};
  return {Kind::kTextStart, text.line, text.column};
}

}  // namespace talvex::templating::text
