/*
 * Turns a quoted literal, delimiters included, into the text or character it stands for. Raw
 * strings are copied directly; the other forms rely on decodeOne, which reads one character or
 * escape, moves the index past it and tells a byte from a character. UnquoteString repeats this
 * over the body, while UnquoteChar requires a single step to use it up. A false return can leave a
 * partial result in *out.
 */
#include "templating/text/unquote.h"

#include "util/format.h"

namespace talvex::templating::text {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one character or escape at s[*i] inside a literal quoted by
// quote. A \x or octal escape stands for a byte (*is_byte), the rest for a
// character.
bool decodeOne(std::string_view s, size_t* i, char quote, char32_t* out, bool* is_byte) {
  *is_byte = false;
  char c = s[*i];
  if (c == quote || c == '\n') return false;
  if (c != '\\') {
    size_t len;
    char32_t r = util::DecodeRune(s, *i, &len);
    // A correctly encoded U+FFFD takes three bytes, so a length of 1 marks a byte that did not
    // decode.
    if (r == 0xFFFD && len == 1 && static_cast<unsigned char>(c) >= 0x80) {
      *out = static_cast<unsigned char>(c);  // an invalid byte stays as it is
      *is_byte = true;
    } else {
      *out = r;
    }
    *i += len;
    return true;
  }
  if (*i + 1 >= s.size()) return false;
  char e = s[*i + 1];
  *i += 2;
  switch (e) {
    case 'a': *out = '\a'; return true;
    case 'b': *out = '\b'; return true;
    case 'f': *out = '\f'; return true;
    case 'n': *out = '\n'; return true;
    case 'r': *out = '\r'; return true;
    case 't': *out = '\t'; return true;
    case 'v': *out = '\v'; return true;
    case '\\': *out = '\\'; return true;
    case '\'':
    case '"':
      if (e != quote) return false;
      *out = static_cast<char32_t>(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      // *i is already past the letter, so n digits must still follow: \x41 needs two and gives 4 *
      // 16 + 1 = 65.
      if (*i + static_cast<size_t>(n) > s.size()) return false;
      char32_t v = 0;
      for (int k = 0; k < n; ++k) {
        int d = hexDigit(s[*i + static_cast<size_t>(k)]);
        if (d < 0) return false;
        v = v * 16 + static_cast<char32_t>(d);
      }
      *i += static_cast<size_t>(n);
      if (e == 'x') {
        *is_byte = true;
      } else if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return false;
      }
      *out = v;
      return true;
    }
    default: break;
  }
  if (e >= '0' && e <= '7') {
    // The first digit is already read and two more must follow: \101 goes 1, 8, 65. Three octal
    // digits can reach 511, hence the check against 255 below.
    if (*i + 2 > s.size()) return false;
    char32_t v = static_cast<char32_t>(e - '0');
    for (int k = 0; k < 2; ++k) {
      char d = s[*i + static_cast<size_t>(k)];
      if (d < '0' || d > '7') return false;
      v = v * 8 + static_cast<char32_t>(d - '0');
    }
    if (v > 255) return false;
    *i += 2;
    *out = v;
    *is_byte = true;
    return true;
  }
  return false;
}

}  // namespace

bool UnquoteString(std::string_view lit, std::string* out) {
  out->clear();
  // A lone quote is both front and back; without the size test the subtraction below would wrap
  // around.
  if (lit.size() < 2 || lit.front() != lit.back()) return false;
  std::string_view body = lit.substr(1, lit.size() - 2);
  if (lit.front() == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    out->reserve(body.size());
    for (char c : body) {
      if (c != '\r') out->push_back(c);
    }
    return true;
  }
  if (lit.front() != '"') return false;
  out->reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    // Plain runs are copied as they are.
    if (body[i] != '\\' && body[i] != '"' && body[i] != '\n') {
      out->push_back(body[i++]);
      continue;
    }
    char32_t r;
    bool is_byte;
    // An unescaped quote or newline comes here too, and decodeOne refuses it.
    if (!decodeOne(body, &i, '"', &r, &is_byte)) return false;
    if (is_byte) {
      out->push_back(static_cast<char>(r));
    } else {
      util::AppendRune(out, r);
    }
  }
  return true;
}

bool UnquoteChar(std::string_view lit, char32_t* out) {
  // Three bytes leave a body of at least one, which decodeOne reads without checking.
  if (lit.size() < 3 || lit.front() != '\'' || lit.back() != '\'') return false;
  std::string_view body = lit.substr(1, lit.size() - 2);
  size_t i = 0;
  bool is_byte;
  if (!decodeOne(body, &i, '\'', out, &is_byte)) return false;
  // 'ab' stops at 1 of 2 and fails, with *out already set.
  return i == body.size();
}

}  // namespace talvex::templating::text
