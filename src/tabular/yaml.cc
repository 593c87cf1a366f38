#include "tabular/yaml.h"

#include <fmt/format.h>

#include "util/format.h"
#include "util/strings.h"

namespace talvex::tabular {

namespace {

bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters YAML allows in a document unescaped; the rest are written as
// escapes, which the reader turns back into the same characters.
bool Printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;  // C1 controls, NEL (0x85) among them
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

bool Bare(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  static const char* const kWords[] = {"null", "true", "false", "yes", "no", "on", "off", "y", "n"};
  const std::string lower = util::AsciiLower(s);
  for (const char* w : kWords)
    if (lower == w) return false;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const char32_t c = util::DecodeRune(s, i, &len);
    if (c == 0xFFFD && len == 1) return false;  // not UTF-8
    i += len;
    const bool ok = first ? (IsAsciiLetter(c) || c == '_' || c == '/' || (c >= 0x80 && Printable(c)))
                          : (IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                             c == '/' || c == '@' || c == '+' || c == '-' || c == ' ' ||
                             (c >= 0x80 && Printable(c)));
    if (!ok) return false;
    first = false;
  }
  return true;
}

std::string DoubleQuoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const char32_t c = util::DecodeRune(s, i, &len);
    i += len;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (Printable(c))
      util::AppendRune(&out, c);  // an invalid byte decoded as U+FFFD
    else if (c < 0x100)
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    else
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
  }
  out += '"';
  return out;
}

std::string Scalar(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.AsInt());
    case Value::Kind::Text: return YAMLScalar(v.AsText());
    case Value::Kind::List: return "[]";  // only empty ones are written inline
    case Value::Kind::Map: return "{}";
  }
  return "null";
}

bool Inline(const Value& v) {
  return v.IsScalar() || (v.kind() == Value::Kind::List ? v.Items().empty() : v.PairList().empty());
}

void Block(const Value& v, size_t indent, bool continue_line, std::string* out);

// After "key:" or "- ": a scalar on the same line, a map or list below it
// (a list item's own map or list starts on the dash's line).
void Nested(const Value& v, size_t indent, bool after_dash, std::string* out) {
  if (Inline(v)) {
    *out += ' ';
    *out += Scalar(v);
    *out += '\n';
  } else if (after_dash) {
    *out += ' ';
    Block(v, indent, true, out);
  } else {
    *out += '\n';
    Block(v, indent, false, out);
  }
}

// A non-empty map or list whose lines are indented by `indent` blanks; the
// first line's indent is already written when continue_line is set.
void Block(const Value& v, size_t indent, bool continue_line, std::string* out) {
  bool first = true;
  auto pad = [&] {
    if (!(first && continue_line)) out->append(indent, ' ');
    first = false;
  };
  if (v.kind() == Value::Kind::List) {
    for (const Value& item : v.Items()) {
      pad();
      *out += '-';
      Nested(item, indent + 2, true, out);
    }
    return;
  }
  for (const auto& [key, item] : v.PairList()) {
    pad();
    *out += YAMLScalar(key);
    *out += ':';
    Nested(item, indent + 2, false, out);
  }
}

}  // namespace

std::string YAMLScalar(const std::string& text) { return Bare(text) ? text : DoubleQuoted(text); }

std::string WriteYAML(const Value& v) {
  std::string out;
  if (Inline(v)) {
    out = Scalar(v) + "\n";
  } else {
    Block(v, 0, false, &out);
  }
  return out;
}

}  // namespace talvex::tabular
