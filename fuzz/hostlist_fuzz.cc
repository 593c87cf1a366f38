// libFuzzer target for host-range expressions. Every input is expanded; a
// refusal must name the expression and a column inside it (or just past
// its end), an expansion must hold only valid host names, and compressing
// the names must expand back to their sorted set. The input's lines are
// also taken as a list of names, for the same round trip from the other
// side. Anything else (a crash, a sanitizer report, a broken check) is a bug.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hostlist/compress.h"
#include "hostlist/expand.h"
#include "hostlist/name.h"
#include "hostlist/order.h"

using namespace talvex::hostlist;

namespace {

// Round trips of large expansions cost a sort each; the parser itself is
// fuzzed at every size.
constexpr size_t kRoundTripLimit = 20000;

size_t characters(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void roundTrip(std::vector<std::string> names) {
  if (names.empty() || names.size() > kRoundTripLimit) return;
  std::sort(names.begin(), names.end(), NameLess());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (size_t i = 1; i < names.size(); ++i)
    if (CompareNames(names[i - 1], names[i]) >= 0 || CompareNames(names[i], names[i - 1]) <= 0) abort();
  const std::string expr = Compress(names);
  const Expansion back = Expand(expr);
  if (!back.ok() || back.names != names) abort();
  if (Compress(back.names) != expr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Expansion r = Expand(text);
  if (!r.ok()) {
    const Error& e = *r.error;
    if (e.expression != text || e.reason.empty() || !r.names.empty()) abort();
    if (e.column < 1 || e.column > characters(text) + 1) abort();
    if (e.Message().find('\n') != std::string::npos) abort();
  } else {
    if (r.names.empty() || r.names.size() > kMaxNames) abort();
    for (const std::string& n : r.names)
      if (!ValidName(n)) abort();
    roundTrip(r.names);
  }

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < size) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = size;
    const std::string_view line = text.substr(start, end - start);
    if (ValidName(line)) lines.emplace_back(line);
    start = end + 1;
  }
  roundTrip(std::move(lines));
  return 0;
}
