/*
 * Expands a host-range expression such as cn[01-03] into its names, or reports the first problem
 * with its column. Parser checks the whole text and turns it into terms made of literal and
 * bracket pieces, counting the names as it goes. Only when all terms have passed the limits does
 * Generate build the names, so an oversized expression is refused before the list takes up memory.
 * Names come out in the order written, and repeated ones are kept.
 */
#include "hostlist/expand.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "hostlist/name.h"

namespace talvex::hostlist {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabelChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One number or range inside brackets.
struct Item {
  uint64_t lo = 0;
  uint64_t hi = 0;
  size_t width = 0;  // the lower bound's digits: the padding of every number
};

// A piece of a term: literal text, or a bracket group when items is not empty.
struct Piece {
  std::string text;
  std::vector<Item> items;
  // A literal counts as one choice, so it leaves the product of a term's counts unchanged.
  uint64_t count = 1;
};

struct Term {
  size_t start = 0;  // byte offset, for messages
  std::vector<Piece> pieces;
  uint64_t count = 1;
};

// Stops at the largest value instead of wrapping, because a wrapped product could look small
// enough to pass the limit. The test for zero also guards the division.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

void AppendPadded(std::string* out, uint64_t v, size_t width) {
  const std::string digits = std::to_string(v);
  if (digits.size() < width) out->append(width - digits.size(), '0');
  *out += digits;
}

// A byte of the expression as the message shows it: a whole UTF-8 character,
// or \xNN for a control byte or a byte that starts no character.
std::string CharAt(std::string_view s, size_t pos) {
  // The lead byte tells the length: 0xE8 starts a three-byte character. A continuation byte
  // standing alone keeps length 1 and is escaped, as is a character cut off by the end of the
  // text.
  const auto b = static_cast<unsigned char>(s[pos]);
  size_t len = 1;
  if (b >= 0xC0 && b < 0xF8) len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  bool whole = b >= 0x20 && b != 0x7F && (b < 0x80 || len > 1) && pos + len <= s.size();
  for (size_t i = 1; whole && i < len; ++i)
    whole = (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80;
  if (whole) return std::string(s.substr(pos, len));
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{'\\', 'x', kHex[b >> 4], kHex[b & 15]};
}

// Parses by recursive descent with one position that the methods move forward. Each returns an
// Error to stop or nullopt to go on, and the text must outlive the parser, which holds only a view
// of it.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<Error> Parse(std::vector<Term>* terms) {
    if (s_.empty()) return Fail(0, "主机范围为空");
    uint64_t total = 0;
    size_t pos = 0;
    // After a comma another term is always parsed, even at the end of the text, so "a," fails with
    // an empty name.
    while (true) {
      Term term;
      if (auto e = ParseTerm(&pos, &term)) return e;
      total += term.count;  // each count is at most kMaxNames, so no overflow
      if (total > kMaxNames)
        return Fail(term.start, "展开后超过 " + std::to_string(kMaxNames) + " 个主机名");
      terms->push_back(std::move(term));
      if (pos == s_.size()) return std::nullopt;
      ++pos;  // the comma
    }
  }

 private:
  std::optional<Error> ParseTerm(size_t* pos, Term* term) {
    term->start = *pos;
    // A reference to the caller's position, so Parse finds it at the comma or the end afterwards.
    size_t& i = *pos;
    while (i < s_.size() && s_[i] != ',') {
      if (s_[i] == '[') {
        Piece group;
        if (auto e = ParseGroup(&i, &group)) return e;
        // The groups multiply: n[1-2]x[1-3] counts 2 * 3 = 6 names. Many groups in a row could
        // overflow, hence the saturating product.
        term->count = SaturatingMul(term->count, group.count);
        term->pieces.push_back(std::move(group));
      } else if (s_[i] == ']') {
        return Fail(i, "多余的 ']' (前面没有与之配对的 '[')");
      } else if (IsLabelChar(s_[i])) {
        // Letters in a row extend one literal piece; a new one starts at the beginning of the term
        // or after a group.
        if (term->pieces.empty() || !term->pieces.back().items.empty()) term->pieces.emplace_back();
        term->pieces.back().text += s_[i];
        ++i;
      } else {
        return Fail(i, "无效字符 '" + CharAt(s_, i) + "' (主机名只能包含字母、数字和连字符)");
      }
    }
    // For "a," the term starts past the end of the text, so the error is moved back to the last
    // byte.
    if (term->pieces.empty()) {
      // "a,,b", ",a" or "a,": point at the comma itself.
      return Fail(term->start < s_.size() ? term->start : s_.size() - 1, "空的主机名");
    }
    // Only literal pieces can put a hyphen at either end, since a group always yields digits.
    const Piece& first = term->pieces.front();
    if (first.items.empty() && first.text.front() == '-')
      return Fail(term->start, "主机名不能以连字符开头");
    const Piece& last = term->pieces.back();
    if (last.items.empty() && last.text.back() == '-') return Fail(i - 1, "主机名不能以连字符结尾");
    // Keeps each accepted count within kMaxNames, which the running total in Parse relies on.
    if (term->count > kMaxNames)
      return Fail(term->start, "展开后超过 " + std::to_string(kMaxNames) + " 个主机名");
    return LongestName(*term);
  }

  // Starts at the '[' and on success leaves the position just past the ']'.
  std::optional<Error> ParseGroup(size_t* pos, Piece* group) {
    size_t& i = *pos;
    const size_t open = i++;
    // The items are added up here, so the count starts from 0 and not from the 1 of a literal.
    group->count = 0;
    while (true) {
      if (i == s_.size()) return Fail(open, "'[' 缺少与之配对的 ']'");
      if (s_[i] == ']') {
        if (group->items.empty()) return Fail(open, "方括号内为空");
        return Fail(i, "方括号内有空项");  // "[1,]"
      }
      Item item;
      const size_t start = i;
      uint64_t lo = 0;
      if (auto e = Number(&i, &lo, &item.width)) return e;
      // A lone number is a range from itself to itself.
      item.lo = item.hi = lo;
      if (i < s_.size() && s_[i] == '-') {
        ++i;
        size_t hi_width = 0;
        if (i == s_.size()) return Fail(open, "'[' 缺少与之配对的 ']'");
        if (s_[i] == ',' || s_[i] == ']') return Fail(i, "范围缺少终点");
        if (auto e = Number(&i, &item.hi, &hi_width)) return e;
        if (item.lo > item.hi)
          return Fail(start, "范围的起点 " + std::to_string(item.lo) + " 大于终点 " +
                                 std::to_string(item.hi));
      }
      const uint64_t n = item.hi - item.lo + 1;
      // Anything over the limit is held at kMaxNames + 1, which is still too many for ParseTerm
      // but keeps the sum from overflowing.
      group->count = n > kMaxNames ? kMaxNames + 1 : std::min<uint64_t>(group->count + n, kMaxNames + 1);
      group->items.push_back(item);
      if (i == s_.size()) return Fail(open, "'[' 缺少与之配对的 ']'");
      if (s_[i] == ']') {
        ++i;
        return std::nullopt;
      }
      if (s_[i] != ',') return NotANumber(i);
      ++i;
    }
  }

  // The position must be inside the text, which both callers check first. On success it is left
  // after the last digit.
  std::optional<Error> Number(size_t* pos, uint64_t* value, size_t* width) {
    size_t& i = *pos;
    const size_t start = i;
    if (s_[i] == ',') return Fail(i, "方括号内有空项");
    if (!IsDigit(s_[i])) return NotANumber(i);
    *value = 0;
    while (i < s_.size() && IsDigit(s_[i])) {
      // Fails on the first digit past the limit, before that digit is added, and points at the
      // start of the number.
      if (i - start == kMaxDigits)
        return Fail(start, "数字过长 (最多 " + std::to_string(kMaxDigits) + " 位)");
      *value = *value * 10 + static_cast<uint64_t>(s_[i] - '0');
      ++i;
    }
    *width = i - start;
    return std::nullopt;
  }

  std::optional<Error> NotANumber(size_t i) {
    if (s_[i] == '[') return Fail(i, "方括号不能嵌套");
    return Fail(i, "方括号内只能是数字或范围 (如 [1-3,7]), 不能是 '" + CharAt(s_, i) + "'");
  }

  // The longest name of a term is the one made of each group's widest
  // number; checking it refuses the term before any name is built.
  std::optional<Error> LongestName(const Term& term) {
    std::string name;
    for (const Piece& p : term.pieces) {
      if (p.items.empty()) {
        name += p.text;
        continue;
      }
      const Item* widest = &p.items.front();
      size_t most = 0;
      for (const Item& item : p.items) {
        // An item's longest number is its upper bound, or the padding if that is wider: [8-10]
        // gives 2 characters and [001-5] gives 3.
        const size_t w = std::max(item.width, std::to_string(item.hi).size());
        if (w > most) most = w, widest = &item;
      }
      AppendPadded(&name, widest->hi, widest->width);
    }
    if (name.size() <= kMaxNameLength) return std::nullopt;
    return Fail(term.start, "主机名 '" + name + "' 超过 " + std::to_string(kMaxNameLength) + " 个字符");
  }

  // Turns a byte offset into a column counted from 1 in characters. UTF-8 continuation bytes are
  // skipped, so a three-byte character moves the column by one.
  Error Fail(size_t byte, std::string reason) const {
    size_t column = 1;
    for (size_t i = 0; i < byte && i < s_.size(); ++i)
      if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++column;
    return Error{std::string(s_), column, std::move(reason)};
  }

  std::string_view s_;
};

// Every name of a term, the rightmost group varying fastest.
void Generate(const Term& term, std::vector<std::string>* out) {
  // One wheel of the odometer for each bracket group: the current item and the current number in
  // it.
  struct Digit {
    const Piece* piece;
    size_t item = 0;
    uint64_t value = 0;
  };
  // A term without groups leaves this empty, so the loop below writes its single name and returns.
  std::vector<Digit> odometer;
  for (const Piece& p : term.pieces)
    if (!p.items.empty()) odometer.push_back({&p, 0, p.items.front().lo});
  while (true) {
    std::string name;
    size_t g = 0;
    for (const Piece& p : term.pieces) {
      if (p.items.empty()) {
        name += p.text;
      } else {
        const Digit& d = odometer[g++];
        AppendPadded(&name, d.value, p.items[d.item].width);
      }
    }
    out->push_back(std::move(name));
    // Advances from the rightmost group: the next number, else the next item, else back to the
    // start with a carry to the left. a[1-2]b[1,3] gives a1b1, a1b3, a2b1, a2b3.
    size_t k = odometer.size();
    while (k > 0) {
      Digit& d = odometer[k - 1];
      if (d.value < d.piece->items[d.item].hi) {
        ++d.value;
        break;
      }
      if (d.item + 1 < d.piece->items.size()) {
        ++d.item;
        d.value = d.piece->items[d.item].lo;
        break;
      }
      d.item = 0;
      d.value = d.piece->items.front().lo;
      --k;
    }
    // Every group has wrapped around, so all combinations are written.
    if (k == 0) return;
  }
}

}  // namespace

std::string Error::Message() const {
  // Control bytes and broken UTF-8 escaped, so the message stays one
  // readable line whatever was typed.
  std::string shown;
  for (size_t i = 0; i < expression.size();) {
    const std::string c = CharAt(expression, i);
    // An escape is four characters long but stands for one byte, so the position moves by 1. A
    // four-byte UTF-8 character has the same length, and its first byte tells it apart.
    const bool escaped = c.size() == 4 && c[0] == '\\' && expression[i] != '\\';
    i += escaped ? 1 : c.size();
    shown += c;
  }
  return "主机范围 '" + shown + "' 第 " + std::to_string(column) + " 列: " + reason;
}

Expansion Expand(std::string_view expression) {
  Expansion result;
  std::vector<Term> terms;
  // On an error the names stay empty, even if earlier terms were fine.
  if (auto e = Parser(expression).Parse(&terms)) {
    result.error = std::move(e);
    return result;
  }
  size_t total = 0;
  // Parse has already held this sum to kMaxNames, so the reservation is bounded.
  for (const Term& t : terms) total += t.count;
  result.names.reserve(total);
  for (const Term& t : terms) Generate(t, &result.names);
  return result;
}

}  // namespace talvex::hostlist
