// Host-range expressions: "head,cn[001-128],r[1-2]n[01-04]" names many
// hosts in one word.
//
// Grammar: terms separated by commas (a comma inside brackets belongs to the
// bracket). A term is host-name text with any number of bracket groups; a
// group lists numbers and ranges, "[1-3,7,10-12]". Each number or range
// keeps the zero padding of its lower bound: "[08-10]" is 08 09 10, "[8-10]"
// is 8 9 10. Several groups in one term vary the rightmost fastest:
// "r[1-2]n[1-2]" is r1n1 r1n2 r2n1 r2n2.
//
// Errors are this library's own values rather than talvex::Error, so that it
// depends on nothing else of talvex; Message() is the text to show.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::hostlist {

// The most names one expression may stand for, over all its terms together.
inline constexpr size_t kMaxNames = 1'000'000;
// The most digits of one number inside brackets.
inline constexpr size_t kMaxDigits = 18;

struct Error {
  std::string expression;
  size_t column = 0;   // 1-based, counted in characters
  std::string reason;  // what is wrong there, in Chinese

  // 主机范围 'cn[5-1]' 第 4 列: 范围的起点 5 大于终点 1
  std::string Message() const;
};

struct Expansion {
  std::vector<std::string> names;
  std::optional<Error> error;  // set when the expression was refused; names is then empty

  bool ok() const { return !error.has_value(); }
};

// The names in the order the expression writes them, duplicates kept (the
// caller decides whether "cn[1-3],cn2" is a mistake). Every name is a valid
// host name (ValidName); anything else refuses the whole expression.
Expansion Expand(std::string_view expression);

}  // namespace talvex::hostlist
