/*
 * Turns a list of host names into a short bracket expression. Compress sorts the names, drops
 * duplicates and cuts the list into stretches that share a prefix and suffix; WritePattern then
 * folds the numbers of each stretch into ranges. Both append to one output string, and a comma
 * goes in only when something is already there. The sort has to come first, since duplicates and
 * patterns are found only among neighbours.
 */
#include "hostlist/compress.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "hostlist/expand.h"
#include "hostlist/name.h"
#include "hostlist/order.h"

namespace talvex::hostlist {

namespace {

// Adds zeros up to width and never cuts: 7 at width 2 gives "07", and 100 at width 2 stays "100".
std::string Padded(uint64_t v, size_t width) {
  std::string digits = std::to_string(v);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Expects digits only, and no more than kMaxDigits of them; callers check the length first.
uint64_t Value(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// The names of one pattern, in order, written as one or more terms: a number
// too long for a bracket breaks the bracket, keeping the order.
void WritePattern(const std::vector<std::string_view>& names, std::string* out) {
  // names must not be empty. The first name's prefix and suffix stand for all of them.
  const NameParts first = SplitName(names.front());
  auto term = [&](const std::string& items, bool bracket) {
    if (!out->empty()) *out += ',';
    *out += first.prefix;
    *out += bracket ? "[" + items + "]" : items;
    *out += first.suffix;
  };
  std::string items;
  size_t item_count = 0;
  bool single = true;  // the only item so far is one number, not a range
  auto flush = [&] {
    // A lone number is written without brackets, so cn5 stays "cn5", while a lone range still
    // needs them.
    if (item_count > 0) term(items, item_count > 1 || !single);
    items.clear();
    item_count = 0;
    single = true;
  };
  for (size_t i = 0; i < names.size();) {
    const std::string_view digits = SplitName(names[i]).digits;
    // Whatever was gathered is written first, so the long number keeps its place in the order.
    if (digits.size() > kMaxDigits) {
      flush();
      term(std::string(digits), false);
      ++i;
      continue;
    }
    const size_t width = digits.size();
    const uint64_t lo = Value(digits);
    uint64_t hi = lo;
    size_t j = i + 1;
    for (; j < names.size(); ++j) {
      const std::string_view next = SplitName(names[j]).digits;
      // A number joins the run only if it is spelled as the range would spell it. After 08, both
      // 09 and 10 match at width 2, giving 08-10; after 8, the name 09 does not match "9" and
      // starts a new item.
      if (next.size() > kMaxDigits || Value(next) != hi + 1 || next != Padded(hi + 1, width)) break;
      ++hi;
    }
    if (item_count > 0) items += ',';
    items += digits;
    if (hi != lo) {
      items += '-';
      items += Padded(hi, width);
      single = false;
    }
    ++item_count;
    i = j;
  }
  flush();
}

}  // namespace

std::string Compress(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), NameLess());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out;
  for (size_t i = 0; i < names.size();) {
    const NameParts p = SplitName(names[i]);
    // The views point into names, which must not change from here on.
    std::vector<std::string_view> pattern{names[i]};
    size_t j = i + 1;
    // A name without a number has nothing to fold and is written alone.
    if (!p.digits.empty()) {
      for (; j < names.size(); ++j) {
        const NameParts q = SplitName(names[j]);
        if (q.digits.empty() || q.prefix != p.prefix || q.suffix != p.suffix) break;
        pattern.push_back(names[j]);
      }
    }
    if (p.digits.empty()) {
      if (!out.empty()) out += ',';
      out += names[i];
    } else {
      WritePattern(pattern, &out);
    }
    i = j;
  }
  return out;
}

}  // namespace talvex::hostlist
