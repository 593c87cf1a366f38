/*
 * Cuts a template's text into items, one for each call of Next(), until the end or the first
 * failure. The lexer is always in one of two modes, kept in inside_action_: plain text up to the
 * next "{{", or the inside of an action up to its "}}", and the two delimiters switch between
 * them. pos_ is the shared cursor; the scanning functions move it past what they return, so the
 * next call resumes there. Items keep the source spelling, quotes and escapes included, and only
 * the extent of numbers and strings is settled here, not their value.
 */
#include "templating/text/lex.h"

#include <fmt/format.h>

#include "util/format.h"

namespace talvex::templating::text {

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the character at text[pos] may stand in a name, and its length in
// bytes (0 when it may not). Letters and digits of any script are taken, so
// names may be written in any language; the blanks and punctuation that an
// input method types in place of their ASCII forms (U+3000, '｜', '，') are
// not, so that they are reported as what they are instead of becoming part
// of a field name.
size_t nameCharLen(std::string_view text, size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  // ASCII is decided without decoding, as it makes up the bulk of names and needs no table.
  if (c < 0x80) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? 1 : 0;
  }
  size_t len;
  const char32_t r = util::DecodeRune(text, pos, &len);
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kNotLetters[] = {
      {0x0080, 0x00BF},  // C1 controls, no-break space, Latin-1 punctuation and signs
      {0x00D7, 0x00D7},  // ×
      {0x00F7, 0x00F7},  // ÷
      {0x1680, 0x1680},  // Ogham space
      {0x2000, 0x206F},  // general punctuation and spaces
      {0x2190, 0x2BFF},  // arrows, mathematical and technical signs, box drawing, shapes
      {0x2E00, 0x2E7F},  // supplemental punctuation
      {0x3000, 0x303F},  // CJK blank and punctuation
      {0xFE10, 0xFE1F},  // vertical forms
      {0xFE30, 0xFE6F},  // CJK compatibility and small forms
      {0xFEFF, 0xFEFF},  // byte order mark
      {0xFF00, 0xFF0F},  // full-width ！＂＃ ... ／
      {0xFF1A, 0xFF20},  // full-width ：；＜＝＞？＠
      {0xFF3B, 0xFF40},  // full-width ［＼］＾＿｀
      {0xFF5B, 0xFF65},  // full-width ｛｜｝～ and half-width CJK punctuation
      {0xFFF0, 0xFFFF},  // specials, among them U+FFFD for an invalid byte
  };
  // The bounds are inclusive, and what no range lists is accepted. So é (U+00E9) returns its 2
  // bytes, while '，' (U+FF0C) lies in 0xFF00 to 0xFF0F and returns 0.
  for (const Range& range : kNotLetters) {
    if (r >= range.first && r <= range.last) return 0;
  }
  return len;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches whole words only, so "ranges" is an identifier. Function names come out as identifiers
// too; whether they exist is for the parser to find out.
ItemType keyword(std::string_view word) {
  if (word == "block") return ItemType::kBlock;
  if (word == "break") return ItemType::kBreak;
  if (word == "continue") return ItemType::kContinue;
  if (word == "define") return ItemType::kDefine;
  if (word == "else") return ItemType::kElse;
  if (word == "end") return ItemType::kEnd;
  if (word == "if") return ItemType::kIf;
  if (word == "nil") return ItemType::kNil;
  if (word == "range") return ItemType::kRange;
  if (word == "template") return ItemType::kTemplate;
  if (word == "with") return ItemType::kWith;
  if (word == "true" || word == "false") return ItemType::kBool;
  return ItemType::kIdentifier;
}

// "U+007D '}'", the way a character is named in messages.
std::string describeRune(std::string_view text, size_t pos) {
  size_t len;
  char32_t r = util::DecodeRune(text, pos, &len);
  std::string out = fmt::format("U+{:04X}", static_cast<unsigned>(r));
  // Control characters, DEL and the replacement character have no useful printed form, so they are
  // named by number alone.
  if (r >= 0x20 && r != 0x7F && r != 0xFFFD) out += " " + util::QuoteRune(r);
  return out;
}

}  // namespace

// Names an item for a message: <range> for a keyword, otherwise the quoted text, so "hello world"
// becomes "hello worl"... with the dots outside the quotes.
std::string DescribeItem(const Item& item) {
  if (item.type == ItemType::kEOF) return "EOF";
  if (item.type == ItemType::kError) return std::string(item.val);
  // Relies on the order of ItemType: the keyword types must be declared after kKeyword and the
  // others before it.
  if (item.type > ItemType::kKeyword) return fmt::format("<{}>", item.val);
  // Cut after ten characters, never inside one.
  size_t n = 0;
  size_t chars = 0;
  while (n < item.val.size() && chars < 10) {
    size_t len;
    util::DecodeRune(item.val, n, &len);
    n += len;
    ++chars;
  }
  if (n < item.val.size()) return util::Quote(item.val.substr(0, n)) + "...";
  return util::Quote(item.val);
}

// Ends the scan: with done_ set, each later Next() returns kEOF, so a failure is reported once.
Item Lexer::fail(size_t pos, std::string message) {
  error_ = std::move(message);
  done_ = true;
  return Item{ItemType::kError, pos, error_};
}

Item Lexer::Next() {
  if (done_) return Item{ItemType::kEOF, in_.size(), {}};
  return inside_action_ ? lexInsideAction() : lexText();
}

// The length of the closing delimiter at p, or 0 if there is none: 2 for "}}", 4 for a blank
// followed by "-}}". Callers take 4 as the sign to trim the text that follows. p may equal the
// input's size but not exceed it.
size_t Lexer::rightDelimAt(size_t p) const {
  std::string_view rest = in_.substr(p);
  if (rest.size() >= 4 && isSpace(rest[0]) && rest[1] == '-' && rest.substr(2, 2) == kRightDelim) return 4;
  if (rest.starts_with(kRightDelim)) return 2;
  return 0;
}

Item Lexer::lexText() {
  size_t start = pos_;
  size_t delim = in_.find(kLeftDelim, pos_);
  if (delim == std::string_view::npos) {
    pos_ = in_.size();
    // Set before the last text is returned, so that the call after it gives kEOF.
    done_ = true;
    if (start < pos_) return emit(ItemType::kText, start);
    return Item{ItemType::kEOF, in_.size(), {}};
  }
  // The dash trims only when a blank follows it; in "{{-3}}" it is the sign of a number.
  bool trim = delim + 3 < in_.size() && in_[delim + 2] == '-' && isSpace(in_[delim + 3]);
  if (delim > start) {
    size_t end = delim;
    if (trim) {
      while (end > start && isSpace(in_[end - 1])) --end;
    }
    // Stops at the delimiter and not at the trimmed end, so the blanks cut off are never seen
    // again. In "a  {{- .F}}" this call returns "a" and the next one, finding no text before the
    // delimiter, returns "{{- ". Text that is all blanks yields no item and falls through to the
    // delimiter at once.
    pos_ = delim;
    if (end > start) return Item{ItemType::kText, start, in_.substr(start, end - start)};
  }
  // At the left delimiter.
  size_t after = delim + kLeftDelim.size() + (trim ? 2 : 0);
  if (in_.substr(after).starts_with(kLeftComment)) return lexComment(delim);
  pos_ = after;
  inside_action_ = true;
  // Remembered so that an action that never closes is reported where it opens, not at the end of
  // the input.
  action_start_ = delim;
  paren_depth_ = 0;
  return Item{ItemType::kLeftDelim, delim, in_.substr(delim, after - delim)};
}

Item Lexer::lexComment(size_t start) {
  size_t open = in_.find(kLeftComment, start);
  size_t close = in_.find(kRightComment, open + kLeftComment.size());
  if (close == std::string_view::npos) return fail(start, "unclosed comment");
  pos_ = close + kRightComment.size();
  size_t delim = rightDelimAt(pos_);
  if (delim == 0) return fail(start, "comment ends before closing delimiter");
  pos_ += delim;
  if (delim == 4) {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }
  return Item{ItemType::kComment, start, in_.substr(start, close + 2 + delim - start)};
}

Item Lexer::lexInsideAction() {
  // Has to come before the test for blanks, since the trimming delimiter itself begins with one.
  if (size_t delim = rightDelimAt(pos_)) {
    if (paren_depth_ > 0) return fail(pos_, "unclosed left paren");
    Item item{ItemType::kRightDelim, pos_, in_.substr(pos_, delim)};
    pos_ += delim;
    if (delim == 4) {
      while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
    }
    inside_action_ = false;
    return item;
  }
  if (pos_ >= in_.size()) return fail(action_start_, "unclosed action");
  size_t start = pos_;
  char c = in_[pos_];
  if (isSpace(c)) {
    // A run of blanks becomes one item, which keeps ".A .B" distinct from ".A.B". In "x   -}}" it
    // covers two of the three blanks and leaves the third for rightDelimAt.
    size_t end = pos_;
    while (end < in_.size() && isSpace(in_[end])) ++end;
    // The last blank before "-}}" belongs to the delimiter.
    if (in_.substr(end).starts_with("-}}")) --end;
    if (end == start) return lexInsideAction();
    pos_ = end;
    return emit(ItemType::kSpace, start);
  }
  switch (c) {
    case '=':
      ++pos_;
      return emit(ItemType::kAssign, start);
    case ':':
      if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=') return fail(start, "expected :=");
      pos_ += 2;
      return emit(ItemType::kDeclare, start);
    case '|':
      ++pos_;
      return emit(ItemType::kPipe, start);
    case '"': return lexQuote();
    case '`': return lexRawQuote();
    case '\'': return lexChar();
    case '$': return lexWord();
    case '.':
      // A digit after the dot makes a number, as in ".5"; otherwise it is a field or the dot
      // alone.
      if (pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) return lexNumber();
      return lexWord();
    case '(':
      ++pos_;
      ++paren_depth_;
      return emit(ItemType::kLeftParen, start);
    case ')':
      ++pos_;
      if (--paren_depth_ < 0) return fail(start, "unexpected right paren");
      return emit(ItemType::kRightParen, start);
    default: break;
  }
  // Tested before names because digits count as name characters too.
  if (c == '+' || c == '-' || isDigit(c)) return lexNumber();
  if (nameCharLen(in_, pos_) > 0) return lexWord();
  // Other visible ASCII, such as a comma, is passed on as kChar for the parser to judge; what
  // remains is refused here.
  if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F) {
    ++pos_;
    return emit(ItemType::kChar, start);
  }
  return fail(start, "unrecognized character in action: " + describeRune(in_, start));
}

void Lexer::skipNameChars() {
  while (pos_ < in_.size()) {
    const size_t len = nameCharLen(in_, pos_);
    if (len == 0) return;
    pos_ += len;
  }
}

// Whether a word may end at pos_. The dot is allowed so that ".A.B" gives two fields. A single "}"
// or "=" is not, so "$x=1" fails where "$x = 1" is accepted.
bool Lexer::atTerminator() const {
  if (pos_ >= in_.size()) return true;
  char c = in_[pos_];
  if (isSpace(c)) return true;
  switch (c) {
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(': return true;
    default: break;
  }
  return in_.substr(pos_).starts_with(kRightDelim);
}

Item Lexer::lexWord() {
  size_t start = pos_;
  char first = in_[pos_];
  // The first character is consumed separately, because "." and "$" are not name characters.
  pos_ += first == '.' || first == '$' ? 1 : nameCharLen(in_, pos_);
  skipNameChars();
  if (!atTerminator()) return fail(pos_, "bad character " + describeRune(in_, pos_));
  std::string_view word = in_.substr(start, pos_ - start);
  if (first == '.') return emit(word.size() == 1 ? ItemType::kDot : ItemType::kField, start);
  if (first == '$') return emit(ItemType::kVariable, start);
  return emit(keyword(word), start);
}

// Finds where a number ends by choosing a digit set from its prefix and then taking an optional
// fraction and exponent. In "0x1.8p3" the prefix selects hexadecimal, and p starts the exponent,
// as e is a digit there.
Item Lexer::lexNumber() {
  size_t start = pos_;
  auto accept = [&](std::string_view valid) {
    if (pos_ < in_.size() && valid.find(in_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  };
  auto accept_run = [&](std::string_view valid) {
    while (accept(valid)) {
    }
  };
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  accept_run(digits);
  if (accept(".")) accept_run(digits);
  // The size of the digit set tells the base: 11 is decimal and 23 hexadecimal, each counting the
  // underscore. Editing those strings means changing these tests as well.
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    accept_run("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    accept_run("0123456789_");
  }
  // A number must not run into a name or a sign. The rest is taken in first so that the message
  // shows all of it, such as "3x" or "1+2".
  if (pos_ < in_.size() && (nameCharLen(in_, pos_) > 0 || in_[pos_] == '+' || in_[pos_] == '-')) {
    pos_ += in_[pos_] == '+' || in_[pos_] == '-' ? 1 : nameCharLen(in_, pos_);
    skipNameChars();
    return fail(start, "bad number syntax: " + util::Quote(in_.substr(start, pos_ - start)));
  }
  return emit(ItemType::kNumber, start);
}

Item Lexer::lexQuote() {
  size_t start = pos_++;
  while (true) {
    if (pos_ >= in_.size() || in_[pos_] == '\n') return fail(start, "unterminated quoted string");
    char c = in_[pos_++];
    if (c == '\\') {
      if (pos_ >= in_.size() || in_[pos_] == '\n') return fail(start, "unterminated quoted string");
      // Skips whatever byte follows the backslash, so an escaped quote does not end the string.
      // One byte is enough for UTF-8, whose later bytes never equal a quote or a backslash.
      ++pos_;
    } else if (c == '"') {
      return emit(ItemType::kString, start);
    }
  }
}

// No escapes apply here and line breaks are allowed, so the next backquote always ends the string.
Item Lexer::lexRawQuote() {
  size_t start = pos_;
  size_t close = in_.find('`', pos_ + 1);
  if (close == std::string_view::npos) return fail(start, "unterminated raw quoted string");
  pos_ = close + 1;
  return emit(ItemType::kRawString, start);
}

// Scans like lexQuote and does not count what lies between the quotes, so 'ab' passes as one item
// at this stage.
Item Lexer::lexChar() {
  size_t start = pos_++;
  while (true) {
    if (pos_ >= in_.size() || in_[pos_] == '\n') return fail(start, "unterminated character constant");
    char c = in_[pos_++];
    if (c == '\\') {
      if (pos_ >= in_.size() || in_[pos_] == '\n') return fail(start, "unterminated character constant");
      ++pos_;
    } else if (c == '\'') {
      return emit(ItemType::kCharConstant, start);
    }
  }
}

}  // namespace talvex::templating::text
