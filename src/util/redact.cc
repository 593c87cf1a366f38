#include "util/redact.h"

namespace talvex::util {

namespace {

// Where the authority of a URL ends: the first path, query or fragment
// delimiter, or a blank that ends the URL inside a longer text.
bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r' || c == '"' || c == '\'';
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string RedactURLs(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = text.find("://", pos)) != std::string_view::npos) {
    size_t start = pos + 3;
    // A scheme must precede the separator; "x ://" is not a URL.
    if (pos == 0 || !isSchemeChar(text[pos - 1])) {
      pos = start;
      continue;
    }
    size_t end = start;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    std::string_view authority = text.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.append(text.substr(copied, start - copied));
      out.append("***");
      copied = start + at;  // keeps the '@' and the host
    }
    pos = end;
  }
  if (copied == 0 && out.empty()) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace talvex::util
