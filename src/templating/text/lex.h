// Splits a template text into items: runs of plain text, the delimiters of
// actions and the words of the language inside them. The lexer is pulled
// one item at a time by the parser and never copies the text: an item's
// value is a view into the input (an error item's into the lexer itself).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvex::templating::text {

enum class ItemType {
  kError,        // val is the message
  kBool,         // true, false
  kChar,         // a printable ASCII character the grammar may want: , ; }
  kCharConstant, // 'a'
  kComment,      // {{/* ... */}}, delimiters included
  kAssign,       // =
  kDeclare,      // :=
  kEOF,
  kField,        // .Name
  kIdentifier,   // a function name
  kLeftDelim,    // {{ or {{-
  kLeftParen,
  kNumber,
  kPipe,         // |
  kRawString,    // `...`
  kRightDelim,   // }} or -}}
  kRightParen,
  kSpace,        // blanks between words inside an action
  kString,       // "..."
  kText,         // plain text outside actions, already trimmed
  kVariable,     // $ or $name
  // Keywords come after everything else.
  kKeyword,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type = ItemType::kEOF;
  size_t pos = 0;  // byte offset in the input
  std::string_view val;
};

// How an item is named in "unexpected X in Y" messages: EOF, <if> for a
// keyword, the quoted text otherwise (cut after ten characters).
std::string DescribeItem(const Item& item);

class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  // The next item; after an error or the end it keeps returning kEOF.
  Item Next();

 private:
  Item lexText();
  Item lexInsideAction();
  Item lexComment(size_t start);
  Item lexNumber();
  Item lexQuote();
  Item lexRawQuote();
  Item lexChar();
  Item lexWord();  // identifier, keyword, field or variable
  void skipNameChars();
  Item emit(ItemType type, size_t start) {
    return Item{type, start, in_.substr(start, pos_ - start)};
  }
  Item fail(size_t pos, std::string message);
  // The right delimiter at pos_: 0 when absent, else its length (2 for
  // "}}", 4 for " -}}").
  size_t rightDelimAt(size_t p) const;
  bool atTerminator() const;

  std::string_view in_;
  size_t pos_ = 0;
  bool inside_action_ = false;
  bool done_ = false;
  size_t action_start_ = 0;
  int paren_depth_ = 0;
  std::string error_;
};

}  // namespace talvex::templating::text
