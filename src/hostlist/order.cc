#include "hostlist/order.h"

#include "hostlist/name.h"

namespace talvex::hostlist {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Sign(int v) { return (v > 0) - (v < 0); }

// Two runs of digits by value without converting them (a label may hold 63
// digits), then the shorter one first.
int CompareNumbers(std::string_view a, std::string_view b) {
  const size_t za = a.find_first_not_of('0');
  const size_t zb = b.find_first_not_of('0');
  const std::string_view va = za == std::string_view::npos ? std::string_view() : a.substr(za);
  const std::string_view vb = zb == std::string_view::npos ? std::string_view() : b.substr(zb);
  if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
  if (int c = va.compare(vb)) return Sign(c);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

size_t RunEnd(std::string_view s, size_t i) {
  const bool digits = IsDigit(s[i]);
  while (i < s.size() && IsDigit(s[i]) == digits) ++i;
  return i;
}

// Alternating runs of digits and of other text, compared pairwise; a run of
// digits sorts before other text at the same place, and a text that is the
// start of the other sorts first.
int CompareNatural(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t ie = RunEnd(a, i);
    const size_t je = RunEnd(b, j);
    const bool da = IsDigit(a[i]);
    const bool db = IsDigit(b[j]);
    int c;
    if (da != db) {
      c = da ? -1 : 1;
    } else if (da) {
      c = CompareNumbers(a.substr(i, ie - i), b.substr(j, je - j));
    } else {
      c = Sign(a.substr(i, ie - i).compare(b.substr(j, je - j)));
    }
    if (c != 0) return c;
    i = ie;
    j = je;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
  const NameParts pa = SplitName(a);
  const NameParts pb = SplitName(b);
  if (int c = CompareNatural(pa.prefix, pb.prefix)) return c;
  if (int c = CompareNatural(pa.suffix, pb.suffix)) return c;
  if (pa.digits.empty() != pb.digits.empty()) return pa.digits.empty() ? -1 : 1;
  return CompareNumbers(pa.digits, pb.digits);
}

}  // namespace talvex::hostlist
