/*
 * Finds sub-command names close to a mistyped word and formats them as a hint. SuggestionText gets
 * its names from SuggestionsFor, which measures each available command with EditDistance. No state
 * is kept between calls.
 */
#include "cli/suggest.h"

#include <algorithm>

#include "util/format.h"
#include "util/strings.h"

namespace talvex::cli {

namespace {

// Edits are counted in characters, not bytes: "ññft" is two from "soft".
std::u32string runes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    out.push_back(util::DecodeRune(s, i, &len));
    i += len;
  }
  return out;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  const std::u32string s = runes(util::AsciiLower(a)), t = runes(util::AsciiLower(b));
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      const size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      // The cheapest of dropping s[i - 1], inserting t[j - 1], or pairing the two, which is free
      // when they match.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev; for an empty s it is still the initial row, so ""
  // to "tmpl" gives 4.
  return prev[t.size()];
}

std::vector<std::string> SuggestionsFor(const Command& cmd, std::string_view word) {
  std::vector<std::string> out;
  const std::string lower_word = util::AsciiLower(word);
  for (const auto& c : cmd.Commands()) {
    if (!c->IsAvailable()) continue;
    const std::string name = c->Name();
    // The prefix test catches short beginnings: "comp" is six edits from "completion". An empty
    // word is a prefix of every name.
    if (EditDistance(word, name) <= 2 || util::AsciiLower(name).starts_with(lower_word))
      out.push_back(name);
  }
  return out;
}

std::string SuggestionText(const Command& cmd, std::string_view word) {
  const std::vector<std::string> names = SuggestionsFor(cmd, word);
  if (names.empty()) return {};
  std::string out = "\n\nDid you mean this?\n";
  for (const std::string& n : names) out += "\t" + n + "\n";
  return out;
}

}  // namespace talvex::cli
