/*
 * Turns text into readable or JSON form. The quoting functions share one path: quoted decodes a
 * rune at a time, appendEscaped picks an escape or the rune itself, and AppendRune encodes what is
 * kept. Malformed input is never an error; its bytes come out as escapes. The list and map forms
 * and the JSON writer work on bytes and do no decoding.
 */
#include "util/format.h"

#include <fmt/format.h>

namespace talvex::util {

// Needs pos < s.size(). Malformed input yields 0xFFFD with *len left at 1, so a caller moves on by
// one byte and can pick up the next valid sequence. For C3 A9, cp starts as 3 and becomes (3 << 6)
// | 0x29 = 0xE9, with *len 2.
char32_t DecodeRune(std::string_view s, size_t pos, size_t* len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  *len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // pos + need is the index of the last byte, so it must lie below size(); a sequence cut off by
  // the end is malformed.
  if (pos + static_cast<size_t>(need) >= s.size()) return 0xFFFD;
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 gives 0, below the two-byte minimum 0x80), values past the
  // Unicode range and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *len = static_cast<size_t>(need) + 1;
  return cp;
}

// Does no range check; cp must be a valid code point for the output to be valid UTF-8.
void AppendRune(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  // Format and separator characters that would hide in a terminal.
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 ||
      cp == 0xFEFF || cp == 0xFFFD)
    return false;
  return true;
}

// `ascii` keeps only printable ASCII as it is, for text that must survive a
// channel that is not UTF-8 clean.
void appendEscaped(std::string* out, char32_t cp, char quote, bool ascii) {
  switch (cp) {
    case '\a': *out += "\\a"; return;
    case '\b': *out += "\\b"; return;
    case '\f': *out += "\\f"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    case '\v': *out += "\\v"; return;
    case '\\': *out += "\\\\"; return;
    default: break;
  }
  // Only the surrounding quote character is escaped: an apostrophe stays bare in "..." and a
  // double quote stays bare in '...'.
  if (cp == static_cast<char32_t>(quote)) {
    out->push_back('\\');
    out->push_back(quote);
  } else if (ascii ? cp >= 0x20 && cp < 0x7F : printable(cp)) {
    AppendRune(out, cp);
  } else if (cp < 0x80) {
    *out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    *out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  } else {
    *out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
  }
}

std::string quoted(std::string_view s, bool ascii) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t cp = DecodeRune(s, i, &len);
    if (cp == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else {
      appendEscaped(&out, cp, '"', ascii);
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string quotedRune(char32_t rune, bool ascii) {
  std::string out = "'";
  appendEscaped(&out, rune, '\'', ascii);
  out += '\'';
  return out;
}

}  // namespace

std::string Quote(std::string_view text) { return quoted(text, false); }
std::string QuoteASCII(std::string_view text) { return quoted(text, true); }
std::string QuoteRune(char32_t rune) { return quotedRune(rune, false); }
std::string QuoteRuneASCII(char32_t rune) { return quotedRune(rune, true); }

// Items are joined unescaped, so {"a b", "c"} gives [a b c] and the boundaries are lost; an empty
// list gives [].
std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string FormatMap(const std::map<std::string, std::string>& pairs) {
  std::string out = "map[";
  bool first = true;
  // std::map iterates in key order, so equal maps give equal text, such as map[a:1 b:2].
  for (const auto& [k, v] : pairs) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += v;
  }
  out += ']';
  return out;
}

// Appends to out without clearing it. Bytes from 0x80 up pass through, so the result is UTF-8 only
// when text is.
void AppendJSONString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Without the unsigned cast, such bytes would be negative where char is signed and would be
    // taken for control characters.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace talvex::util
