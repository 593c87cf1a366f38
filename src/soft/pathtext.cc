/*
 * Turns raw file name bytes into text that fits on one line, and back without loss.
 * Utf8SequenceLength is the shared judge of bytes from 0x80 up: the printable check, the escaper
 * and the unescaper all ask it, so they agree on which sequences may stand unescaped. The round
 * trip rests on that agreement, so the ASCII range that EscapePath copies and the one UnescapePath
 * accepts must also change together.
 */
#include "soft/pathtext.h"

#include <cstdint>

namespace talvex::soft {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Plain char may be signed, and a byte such as 0xe9 would then compare as negative. The first
  // byte is read unchecked, so `i` must be below s.size().
  const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = at(i);
  size_t len;
  uint32_t cp;
  // 0xc0 and 0xc1 could only start overlong forms, so the range begins at 0xc2.
  if (b >= 0xc2 && b <= 0xdf) {
    len = 2, cp = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3, cp = b & 0x0f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4, cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xc0) != 0x80) return 0;
    // Each following byte adds six bits: e4 b8 ad goes 0x4, 0x138, 0x4e2d.
    cp = (cp << 6) | (at(i + k) & 0x3f);
  }
  // The first byte alone does not rule these out: ed a0 80 decodes to 0xd800, a surrogate.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
      (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return len;
}

bool IsPrintableUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f) return false;
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string EscapePath(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const auto b = static_cast<uint8_t>(raw[i]);
    if (b > 0x20 && b < 0x7f && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (b == '\\') {
      out += "\\\\";
      ++i;
    } else if (size_t len = b >= 0x80 ? Utf8SequenceLength(raw, i) : 0; len > 0) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      // Byte 0xe9 splits into 14 and 9 and becomes "\xe9".
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
    }
  }
  return out;
}

std::optional<std::string> UnescapePath(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        out.push_back('\\');
        i += 2;
        continue;
      }
      // All four characters must be there: "a\x4" has its backslash at 1 and size 4, so 1 + 3
      // fails the test and the text is refused.
      if (i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
          hex(text[i + 3]) >= 0) {
        out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
        i += 4;
        continue;
      }
      return std::nullopt;
    }
    if (b > 0x20 && b < 0x7f) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const size_t len = b >= 0x80 ? Utf8SequenceLength(text, i) : 0;
    if (len == 0) return std::nullopt;
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace talvex::soft
