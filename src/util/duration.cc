#include "util/duration.h"

#include <cstdint>
#include <limits>

#include "util/format.h"

namespace talvex::util {

namespace {

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Longer names first, so that "ms" is not read as "m" followed by "s".
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // µs, MICRO SIGN
    {"\xCE\xBCs", 1000},  // μs, GREEK SMALL LETTER MU
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole and fractional digits of `v / unit`, trailing zeros of the
// fraction dropped ("1.5", "2").
std::string decimal(uint64_t v, uint64_t unit) {
  std::string out = std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac == 0) return out;
  std::string digits;
  for (uint64_t scale = unit / 10; scale > 0; scale /= 10) {
    digits += static_cast<char>('0' + frac / scale);
    frac %= scale;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const Error invalid = Errorf("invalid duration {}", Quote(text));
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid;
  // Summed in long double to keep fractions like "1.1h" exact enough, then
  // checked against the range of the result type.
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    uint64_t whole = 0;
    bool digits = false;
    while (i < s.size() && isDigit(s[i])) {
      if (whole > (std::numeric_limits<uint64_t>::max() - 9) / 10) return invalid;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      digits = true;
      ++i;
    }
    long double frac = 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && isDigit(s[i])) {
        frac += scale * (s[i] - '0');
        scale /= 10;
        digits = true;
        ++i;
      }
    }
    if (!digits) return invalid;
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (s.substr(0, u.name.size()) == u.name &&
          (unit == nullptr || u.name.size() > unit->name.size()))
        unit = &u;
    }
    if (unit == nullptr) return invalid;
    s.remove_prefix(unit->name.size());
    total += (static_cast<long double>(whole) + frac) * static_cast<long double>(unit->nanos);
  }
  if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return invalid;
  const auto n = static_cast<int64_t>(total + 0.5L);
  return std::chrono::nanoseconds(negative ? -n : n);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  // The magnitude as unsigned, so that the most negative value has one.
  uint64_t v = n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string sign = n < 0 ? "-" : "";
  constexpr uint64_t kSecond = 1000000000;
  if (v < 1000) return sign + std::to_string(v) + "ns";
  if (v < 1000000) return sign + decimal(v, 1000) + "\xC2\xB5s";
  if (v < kSecond) return sign + decimal(v, 1000000) + "ms";
  std::string out = decimal(v % (60 * kSecond), kSecond) + "s";
  v /= 60 * kSecond;
  if (v > 0) {
    out = std::to_string(v % 60) + "m" + out;
    v /= 60;
    if (v > 0) out = std::to_string(v) + "h" + out;
  }
  return sign + out;
}

}  // namespace talvex::util
