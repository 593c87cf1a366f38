#include "inventory/natural_order.h"

namespace talvex::inventory {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Leading zeros carry no value; then the longer run is the larger
      // number, and runs of one length compare digit by digit.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      const size_t si = i;
      const size_t sj = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      const size_t li = i - si;
      const size_t lj = j - sj;
      if (li != lj) return li < lj ? -1 : 1;
      const int c = a.substr(si, li).compare(b.substr(sj, lj));
      if (c != 0) return c;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  const bool aLeft = i < a.size();
  const bool bLeft = j < b.size();
  if (aLeft == bLeft) return 0;
  return aLeft ? 1 : -1;
}

}  // namespace talvex::inventory
