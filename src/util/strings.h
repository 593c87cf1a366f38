// Letter case of ASCII text. Keys, type names and answers are ASCII words;
// folding only ASCII keeps other text (and the C locale's rules) out of it.
#pragma once

#include <string>
#include <string_view>

namespace talvex::util {

inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace talvex::util
