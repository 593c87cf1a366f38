/*
 * Turns text into 64-bit integers and truth values, or into an error that quotes the whole input.
 * ParseInt takes off the sign, then the base prefix, gathers the magnitude unsigned, and applies
 * the sign last.
 */
#include "util/numbers.h"

#include <limits>

#include "util/format.h"

namespace talvex::util {

namespace {

Error syntax(std::string_view text) {
  return Errorf("parsing {}: invalid syntax", Quote(text));
}

// The 99 lies above every base in use, so the one test d >= base refuses both a non-digit and a
// digit too large for the base, such as '8' in octal.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax(text);

  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16, prefixed = true;
    } else if (p == 'o' || p == 'O') {
      base = 8, prefixed = true;
    } else if (p == 'b' || p == 'B') {
      base = 2, prefixed = true;
    } else {
      // The 0 stays in the text as a digit: "017" gives 0, 1, then 15. A lone "0" is too short to
      // get here and is read as decimal.
      base = 8;
    }
  }
  if (prefixed) s.remove_prefix(2);
  if (s.empty()) return syntax(text);

  // An underscore must stand between digits, or between a prefix and a digit
  // (a bare leading 0 counts as the prefix of an octal number).
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  bool out_of_range = false;
  bool last_digit = prefixed || base == 8;  // what stands before position 0
  bool any_digit = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!last_digit) return syntax(text);
      last_digit = false;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return syntax(text);
    last_digit = true;
    any_digit = true;
    // Scanning goes on after an overflow, so a bad character further along is still reported as
    // invalid syntax.
    if (out_of_range) continue;
    // Rearranged so that nothing can wrap. With the positive limit, 922337203685477580 followed by
    // 7 passes, while 8 lowers the quotient to 922337203685477579 and is refused.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      out_of_range = true;
      continue;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (!any_digit || !last_digit) return syntax(text);
  if (out_of_range) return Errorf("parsing {}: value out of range", Quote(text));
  if (negative) {
    // This magnitude has no positive int64_t counterpart to negate, so the minimum is returned
    // directly.
    if (value == uint64_t{1} << 63) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(value);
  }
  return static_cast<int64_t>(value);
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True")
    return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False")
    return false;
  return syntax(text);
}

}  // namespace talvex::util
