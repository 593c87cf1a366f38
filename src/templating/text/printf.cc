/*
 * Formats template values in the manner of Go's Sprint, Sprintln and Sprintf. Sprintf reads each
 * directive into a FormatDirective and hands it with an argument to printArg, which picks a
 * formatter by the value's kind and calls itself for the contents of lists, maps and records. A
 * verb that does not suit a value becomes a "%!" note in the output, so false from the three entry
 * points means that the output outgrew max_size. That size is tested after an argument has been
 * written and counts what out held on entry, so on false out is already longer than max_size.
 */
#include "templating/text/printf.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "util/format.h"

namespace talvex::templating::text {

namespace {

// Widths and precisions beyond this are refused, as Go does, so that a
// template cannot ask for gigabytes of padding.
constexpr int kMaxWidth = 1000000;

// has_width and has_prec tell an absent number from a zero: "%.0f" rounds to a whole number, while
// "%f" falls back to six decimals. plus_v and sharp_v hold a + or # given with the verb v, where
// they add record field names and quote strings instead of changing how numbers are written.
struct FormatDirective {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;
  bool sharp_v = false;
  bool has_width = false;
  int width = 0;
  bool has_prec = false;
  int prec = 0;
};

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continue a character. A
// two-byte "é" thus counts once, and widths are measured in characters.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The first n characters of s.
std::string_view firstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    size_t len;
    util::DecodeRune(s, i, &len);
    i += len;
    --n;
  }
  return s.substr(0, i);
}

// The width is a minimum, so longer text is never cut. With width 5, "ab" gets three spaces in
// front, or behind when minus is set. The zero flag has no effect here; the number formatters add
// their zeros before calling this.
void pad(std::string* out, std::string_view s, const FormatDirective& sp) {
  size_t n = runeCount(s);
  size_t fill = sp.has_width && static_cast<size_t>(sp.width) > n ? static_cast<size_t>(sp.width) - n : 0;
  if (!sp.minus) out->append(fill, ' ');
  out->append(s);
  if (sp.minus) out->append(fill, ' ');
}

void badVerb(std::string* out, const Value& v, char32_t verb);
void printArg(std::string* out, const Value& v, char32_t verb, const FormatDirective& sp, int depth);

// Builds the number backwards in buf, lowest digit first, then zeros, base prefix and sign, and
// reverses it at the end. That is why the prefixes are spelled "x0" and "b0": 255 with "%#x"
// collects "ff" and "x0" and comes out as "0xff".
void fmtInteger(std::string* out, int64_t value, int base, char32_t verb, const FormatDirective& sp) {
  bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
  // signed counterpart.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int prec = -1;
  if (sp.has_prec) {
    prec = sp.prec;
    // Zero with an explicit precision of 0 has no digits at all; just the width's padding is
    // written.
    if (prec == 0 && u == 0) {
      pad(out, "", sp);
      return;
    }
  } else if (sp.zero && sp.has_width && !sp.minus) {
    // Zero padding is turned into a minimum digit count, with one place kept for the sign. For -42
    // with "%06d" prec becomes 5, giving "-00042". An explicit precision takes the other branch,
    // and the width is then filled with spaces.
    prec = sp.width;
    if (negative || sp.plus || sp.space) --prec;
  }
  const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string buf;
  // The loop body runs before the test so that zero still yields one digit.
  do {
    buf.push_back(digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(buf.size()) < prec) buf.push_back('0');
  if (sp.sharp) {
    if (base == 2) buf += "b0";
    if (base == 8 && buf.back() != '0') buf.push_back('0');
    if (base == 16) buf += verb == 'X' ? "X0" : "x0";
  }
  if (verb == 'O') buf += "o0";
  if (negative) {
    buf.push_back('-');
  } else if (sp.plus) {
    buf.push_back('+');
  } else if (sp.space) {
    buf.push_back(' ');
  }
  std::string text(buf.rbegin(), buf.rend());
  pad(out, text, sp);
}

// A negative precision, explicit or default, means the shortest form. The digits come from the
// absolute value and the sign is kept apart, because zero padding has to go between the two.
void fmtFloat(std::string* out, double v, char32_t verb, int default_prec, const FormatDirective& sp) {
  int prec = sp.has_prec ? sp.prec : default_prec;
  bool negative = std::signbit(v) && !std::isnan(v);
  double a = std::fabs(v);
  std::string body;
  bool upper = verb == 'E' || verb == 'G' || verb == 'F';
  if (std::isnan(v)) {
    body = "NaN";
  } else if (std::isinf(v)) {
    body = "Inf";
  } else if (prec < 0) {
    AppendShortestFloat(&body, a);
  } else {
    std::chars_format format = std::chars_format::general;
    if (verb == 'e' || verb == 'E') format = std::chars_format::scientific;
    if (verb == 'f' || verb == 'F') format = std::chars_format::fixed;
    if (format == std::chars_format::general && prec == 0) prec = 1;
    // The largest double has 309 digits before the point in fixed notation, so 400 bytes beyond
    // the precision leave room for every result and to_chars cannot run out of space.
    body.resize(static_cast<size_t>(prec) + 400);
    auto res = std::to_chars(body.data(), body.data() + body.size(), a, format, prec);
    body.resize(static_cast<size_t>(res.ptr - body.data()));
  }
  if (upper) {
    for (char& c : body) {
      if (c == 'e') c = 'E';
    }
  }
  std::string sign;
  if (negative) {
    sign = "-";
  } else if (sp.plus) {
    sign = "+";
  } else if (sp.space) {
    sign = " ";
  } else if (std::isinf(v)) {
    // Positive infinity carries its sign even without a flag: "+Inf".
    sign = "+";
  }
  // Infinities and NaN are left to pad, which fills with spaces. For -3.14159 with "%08.3f" the
  // body is "3.142", so two zeros follow the sign: "-003.142".
  if (std::isfinite(v) && sp.zero && sp.has_width && !sp.minus &&
      static_cast<size_t>(sp.width) > sign.size() + body.size()) {
    out->append(sign);
    out->append(static_cast<size_t>(sp.width) - sign.size() - body.size(), '0');
    out->append(body);
    return;
  }
  pad(out, sign + body, sp);
}

// Whether %#q may show s between backquotes: a raw string cannot hold a
// backquote, control characters other than tab, bytes that are no UTF-8 or
// an invisible byte order mark.
bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = util::DecodeRune(s, i, &len);
    i += len;
    if (len > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    // A one-byte result of U+FFFD marks an invalid byte. A genuine U+FFFD in the text is three
    // bytes long and was accepted above.
    if (r == 0xFFFD || (r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

void fmtQuoted(std::string* out, std::string_view s, const FormatDirective& sp) {
  if (sp.sharp && canBackquote(s)) {
    pad(out, "`" + std::string(s) + "`", sp);
  } else {
    pad(out, sp.plus ? util::QuoteASCII(s) : util::Quote(s), sp);
  }
}

void fmtString(std::string* out, std::string_view s, char32_t verb, const FormatDirective& sp) {
  // The cut comes before quoting or hex, so the precision counts source characters, not output:
  // "hello" gives "he" in quotes with "%.2q" and "6865" with "%.2x".
  if (sp.has_prec) s = firstRunes(s, static_cast<size_t>(sp.prec));
  switch (verb) {
    case 'v':
      if (sp.sharp_v) {
        pad(out, util::Quote(s), sp);
        return;
      }
      pad(out, s, sp);
      return;
    case 's': pad(out, s, sp); return;
    case 'q': fmtQuoted(out, s, sp); return;
    case 'x':
    case 'X': {
      const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      std::string hex;
      for (size_t i = 0; i < s.size(); ++i) {
        if (sp.space && i > 0) hex.push_back(' ');
        // With the space flag each byte gets its own prefix, otherwise the first one alone: "hi"
        // is "0x68 0x69" with "%# x" and "0x6869" with "%#x".
        if (sp.sharp && (sp.space || i == 0)) hex += verb == 'X' ? "0X" : "0x";
        auto b = static_cast<unsigned char>(s[i]);
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
      }
      pad(out, hex, sp);
      return;
    }
    default: badVerb(out, Value::String(std::string(s)), verb); return;
  }
}

void fmtInt(std::string* out, int64_t i, char32_t verb, const FormatDirective& sp) {
  switch (verb) {
    case 'v':
    case 'd': fmtInteger(out, i, 10, verb, sp); return;
    case 'b': fmtInteger(out, i, 2, verb, sp); return;
    case 'o':
    case 'O': fmtInteger(out, i, 8, verb, sp); return;
    case 'x':
    case 'X': fmtInteger(out, i, 16, verb, sp); return;
    case 'c': {
      std::string s;
      // Surrogates and numbers outside Unicode have no valid encoding and are shown as U+FFFD.
      char32_t r = i < 0 || i > 0x10FFFF || (i >= 0xD800 && i <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(i);
      util::AppendRune(&s, r);
      pad(out, s, sp);
      return;
    }
    case 'q': {
      char32_t r = i < 0 || i > 0x10FFFF || (i >= 0xD800 && i <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(i);
      pad(out, sp.plus ? util::QuoteRuneASCII(r) : util::QuoteRune(r), sp);
      return;
    }
    case 'U': {
      std::string s = i < 0 ? fmt::format("U+{:04X}", static_cast<uint64_t>(i))
                            : fmt::format("U+{:04X}", i);
      // The character itself is added for encodable values from the space upwards: 65 with "%#U"
      // gives "U+0041 'A'".
      if (sp.sharp && i >= 0x20 && i <= 0x10FFFF && !(i >= 0xD800 && i <= 0xDFFF)) {
        s += " '";
        util::AppendRune(&s, static_cast<char32_t>(i));
        s += "'";
      }
      pad(out, s, sp);
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    default: badVerb(out, Value::Int(i), verb); return;
  }
}

// Reports a mismatch of verb and value in the output itself, as "%!", the verb, and the type and
// value in parentheses. A nil has no type to name and shows as "<nil>" alone.
void badVerb(std::string* out, const Value& v, char32_t verb) {
  *out += "%!";
  util::AppendRune(out, verb);
  out->push_back('(');
  if (v.is_nil()) {
    *out += "<nil>";
  } else {
    *out += v.TypeName();
    out->push_back('=');
    AppendDefault(out, v);
  }
  out->push_back(')');
}

// depth is 0 for an argument and grows by one inside each container. It matters for nil alone:
// "%d" of a nil argument is a bad verb, but a nil within a list prints as "<nil>".
void printArg(std::string* out, const Value& v, char32_t verb, const FormatDirective& sp, int depth) {
  if (verb == 'T') {
    pad(out, v.TypeName(), sp);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::kNil:
      if (verb == 'v' || depth > 0) {
        pad(out, "<nil>", sp);
      } else {
        badVerb(out, v, verb);
      }
      return;
    case Value::Kind::kBool:
      if (verb == 't' || verb == 'v') {
        pad(out, v.AsBool() ? "true" : "false", sp);
      } else {
        badVerb(out, v, verb);
      }
      return;
    case Value::Kind::kInt: fmtInt(out, v.AsInt(), verb, sp); return;
    case Value::Kind::kFloat:
      switch (verb) {
        case 'v': fmtFloat(out, v.AsFloat(), 'g', -1, sp); return;
        case 'g':
        case 'G': fmtFloat(out, v.AsFloat(), verb, -1, sp); return;
        case 'e':
        case 'E':
        case 'f':
        case 'F': fmtFloat(out, v.AsFloat(), verb, 6, sp); return;
        default: badVerb(out, v, verb); return;
      }
    case Value::Kind::kString: fmtString(out, v.AsString(), verb, sp); return;
    // The directive applies to each element, not to the list as a whole, so "%3d" of the list 1, 2
    // gives "[  1   2]".
    case Value::Kind::kList: {
      out->push_back('[');
      bool first = true;
      for (const Value& item : v.AsList()) {
        if (!first) out->push_back(' ');
        first = false;
        printArg(out, item, verb, sp, depth + 1);
      }
      out->push_back(']');
      return;
    }
    case Value::Kind::kMap: {
      *out += "map[";
      bool first = true;
      for (const auto& [key, item] : v.AsMap()) {
        if (!first) out->push_back(' ');
        first = false;
        // Keys are strings, so a verb meant for the values, such as d, would be a bad verb on
        // them; they are printed as with v instead.
        fmtString(out, key, verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X' ? verb : 'v', sp);
        out->push_back(':');
        printArg(out, item, verb, sp, depth + 1);
      }
      out->push_back(']');
      return;
    }
    case Value::Kind::kRecord: {
      out->push_back('{');
      bool first = true;
      const RecordData& record = v.AsRecord();
      for (size_t i = 0; i < record.size(); ++i) {
        // Hidden fields are skipped before the separator is written, so they leave no stray space.
        if (record.Hidden(i)) continue;
        const std::string& name = record.name(i);
        const Value& item = record.value(i);
        if (!first) out->push_back(' ');
        first = false;
        if (sp.plus_v) {
          *out += name;
          out->push_back(':');
        }
        printArg(out, item, verb, sp, depth + 1);
      }
      out->push_back('}');
      return;
    }
    case Value::Kind::kFunc:
      if (verb == 'v') {
        pad(out, v.TypeName(), sp);
      } else {
        badVerb(out, v, verb);
      }
      return;
  }
}

bool tooLarge(int64_t n) { return n > kMaxWidth || n < -kMaxWidth; }

// Reads a decimal number at format[*i]; false when it is absurdly long.
bool parseNum(std::string_view format, size_t* i, int* n, bool* present) {
  *n = 0;
  *present = false;
  while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') {
    // The test precedes the multiplication, so *n is at most kMaxWidth when it is multiplied by
    // ten and cannot overflow an int. The remaining digits are skipped, lest they be taken for the
    // verb.
    if (tooLarge(*n)) {
      while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') ++*i;
      *present = false;
      return false;
    }
    *n = *n * 10 + (format[*i] - '0');
    *present = true;
    ++*i;
  }
  return true;
}

// Reads an explicit argument index "[n]" (n from 1) at format[*i], as in
// "%[2]d" or "%[1]*d". Returns whether a well-formed one was read; one that
// is malformed or names no argument clears *good.
bool argIndex(std::string_view format, size_t* i, size_t nargs, size_t* arg, bool* good, bool* reordered) {
  if (*i >= format.size() || format[*i] != '[') return false;
  *reordered = true;
  const std::string_view rest = format.substr(*i);
  const size_t close = rest.size() < 3 ? std::string_view::npos : rest.find(']', 1);
  if (close == std::string_view::npos) {
    // Without a usable closing bracket just the "[" is skipped and reading goes on behind it, so
    // "%[d" ends as "%!d(BADINDEX)".
    ++*i;
    *good = false;
    return false;
  }
  size_t k = 1;
  int n;
  bool present;
  // The digits must reach right up to the bracket, so "[2x]" and "[]" are refused. The position
  // still moves past the bracket, leaving the verb to be read.
  const bool ok = parseNum(rest, &k, &n, &present) && present && k == close;
  *i += close + 1;
  if (!ok) {
    *good = false;
    return false;
  }
  if (n >= 1 && static_cast<size_t>(n) <= nargs) {
    *arg = static_cast<size_t>(n) - 1;
  } else {
    *good = false;
  }
  return true;
}

}  // namespace

// A space goes between two neighbours only when neither is a string: "a", 1, 2, "b" becomes "a1
// 2b".
bool Sprint(std::string* out, std::span<const Value> args, size_t max_size) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].kind() == Value::Kind::kString;
    if (i > 0 && !is_string && !prev_string) out->push_back(' ');
    printArg(out, args[i], 'v', FormatDirective{}, 0);
    prev_string = is_string;
    if (out->size() > max_size) return false;
  }
  return true;
}

bool Sprintln(std::string* out, std::span<const Value> args, size_t max_size) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out->push_back(' ');
    printArg(out, args[i], 'v', FormatDirective{}, 0);
    if (out->size() > max_size) return false;
  }
  out->push_back('\n');
  return out->size() <= max_size;
}

bool Sprintf(std::string* out, std::string_view format, std::span<const Value> args, size_t max_size) {
  size_t arg = 0;
  bool reordered = false;  // an explicit index was used: leftover arguments are no error
  size_t i = 0;
  const size_t end = format.size();
  while (i < end) {
    size_t start = i;
    while (i < end && format[i] != '%') ++i;
    out->append(format.substr(start, i - start));
    if (i >= end) break;
    ++i;  // the '%'
    FormatDirective sp;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        sp.sharp = true;
      } else if (c == '0') {
        // Minus beats zero in either order, since zeros added on the right would change the
        // number.
        sp.zero = !sp.minus;
      } else if (c == '+') {
        sp.plus = true;
      } else if (c == '-') {
        sp.minus = true;
        sp.zero = false;
      } else if (c == ' ') {
        sp.space = true;
      } else {
        break;
      }
    }
    bool good = true;
    // after_index says that an index was read and nothing has used it yet. A "*" uses it up; a
    // literal width or a "." behind it is an error. With arguments 7 and 5, "%[2]*[1]d" takes the
    // width 5 from the second and prints the first as "    7".
    bool after_index = argIndex(format, &i, args.size(), &arg, &good, &reordered);
    if (i < end && format[i] == '*') {
      ++i;
      after_index = false;
      if (arg < args.size() && args[arg].kind() == Value::Kind::kInt && !tooLarge(args[arg].AsInt())) {
        int64_t w = args[arg].AsInt();
        sp.has_width = true;
        // A negative width from an argument means left alignment: -5 acts like "%-5d".
        if (w < 0) {
          sp.minus = true;
          sp.zero = false;
          w = -w;
        }
        sp.width = static_cast<int>(w);
      } else {
        *out += "%!(BADWIDTH)";
      }
      // The argument is used up even when it was no valid width, so the verb goes on to the next
      // one.
      if (arg < args.size()) ++arg;
    } else {
      if (!parseNum(format, &i, &sp.width, &sp.has_width)) *out += "%!(BADWIDTH)";
      if (after_index && sp.has_width) good = false;  // "%[1]2d"
    }
    if (i < end && format[i] == '.') {
      ++i;
      if (after_index) good = false;  // "%[1].2d"
      after_index = argIndex(format, &i, args.size(), &arg, &good, &reordered);
      if (i < end && format[i] == '*') {
        ++i;
        after_index = false;
        if (arg < args.size() && args[arg].kind() == Value::Kind::kInt && !tooLarge(args[arg].AsInt())) {
          int64_t p = args[arg].AsInt();
          // A negative precision from an argument counts as none given.
          sp.has_prec = p >= 0;
          sp.prec = p >= 0 ? static_cast<int>(p) : 0;
        } else {
          *out += "%!(BADPREC)";
        }
        if (arg < args.size()) ++arg;
      } else {
        bool present;
        if (!parseNum(format, &i, &sp.prec, &present)) {
          *out += "%!(BADPREC)";
        } else {
          // A "." without digits means precision 0, the value parseNum leaves behind: "%.f" of 2.7
          // gives "3".
          sp.has_prec = true;
        }
      }
    }
    if (!after_index) after_index = argIndex(format, &i, args.size(), &arg, &good, &reordered);
    if (i >= end) {
      *out += "%!(NOVERB)";
      break;
    }
    size_t len;
    char32_t verb = util::DecodeRune(format, i, &len);
    i += len;
    // "%%" is handled before the index and argument checks, as it needs no argument.
    if (verb == '%') {
      out->push_back('%');
    } else if (!good) {
      *out += "%!";
      util::AppendRune(out, verb);
      *out += "(BADINDEX)";
    } else if (arg >= args.size()) {
      *out += "%!";
      util::AppendRune(out, verb);
      *out += "(MISSING)";
    } else {
      if (verb == 'v') {
        // Moving the flags keeps them from the number formatters: "%+v" of 5 prints "5", while the
        // fields of a record gain their names.
        sp.sharp_v = sp.sharp;
        sp.sharp = false;
        sp.plus_v = sp.plus;
        sp.plus = false;
      }
      printArg(out, args[arg++], verb, sp, 0);
    }
    if (out->size() > max_size) return false;
  }
  // Leftover arguments are listed as type and value behind the normal output. After an explicit
  // index arg no longer tells which arguments were used, so the check is dropped.
  if (!reordered && arg < args.size()) {
    *out += "%!(EXTRA ";
    for (size_t k = arg; k < args.size(); ++k) {
      if (k > arg) *out += ", ";
      if (args[k].is_nil()) {
        *out += "<nil>";
      } else {
        *out += args[k].TypeName();
        out->push_back('=');
        printArg(out, args[k], 'v', FormatDirective{}, 0);
      }
      if (out->size() > max_size) return false;
    }
    out->push_back(')');
  }
  return out->size() <= max_size;
}

}  // namespace talvex::templating::text
