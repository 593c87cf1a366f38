/*
 * Makes text fit for a log line in one pass from left to right. Printable ASCII is copied byte by
 * byte; anything else is decoded as one rune, which is then escaped or copied whole.
 */
#include "log/escape.h"

#include <fmt/format.h>

#include "util/format.h"

namespace talvex::log {

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    size_t len = 1;
    const char32_t cp = util::DecodeRune(text, pos, &len);
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // The length separates a bad byte from a real U+FFFD, which takes three bytes: \xff is
        // escaped, while \xef\xbf\xbd is copied as text.
        if (cp == 0xFFFD && len == 1) {
          out += fmt::format("\\x{:02x}", byte);  // not UTF-8
        } else if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out.append(text.substr(pos, len));
        }
    }
    pos += len;
  }
  return out;
}

}  // namespace talvex::log
