/*
 * Turns a Value into JSON text by one recursive walk that appends to a single string. The pretty
 * and one-line forms share that walk and are told apart by a flag, which controls line breaks,
 * indents and the blank after a colon. Map keys and texts go through the same escaping routine.
 */
#include "tabular/json.h"

#include "util/format.h"

namespace talvex::tabular {

namespace {

void AppendString(std::string* out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  *out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t c = util::DecodeRune(s, i, &len);
    i += len;
    // Short escapes continue with the next character; default leaves the switch for the test
    // below.
    switch (c) {
      case '"': *out += "\\\""; continue;
      case '\\': *out += "\\\\"; continue;
      case '\n': *out += "\\n"; continue;
      case '\r': *out += "\\r"; continue;
      case '\t': *out += "\\t"; continue;
      case '\b': *out += "\\b"; continue;
      case '\f': *out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
      *out += "\\u";
      // Four hex digits, highest first: U+2028 gives 2, 0, 2, 8 at shifts 12, 8, 4, 0. Four are
      // enough, since the test admits nothing above U+2029.
      for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(c >> shift) & 15];
    } else {
      util::AppendRune(out, c);  // an invalid byte decoded as U+FFFD
    }
  }
  *out += '"';
}

void Write(const Value& v, int indent, bool pretty, std::string* out) {
  auto newline = [&](int level) {
    if (!pretty) return;
    *out += '\n';
    out->append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::Null: *out += "null"; return;
    case Value::Kind::Bool: *out += v.AsBool() ? "true" : "false"; return;
    case Value::Kind::Int: *out += std::to_string(v.AsInt()); return;
    case Value::Kind::Text: AppendString(out, v.AsText()); return;
    case Value::Kind::List: {
      // Returns before the line breaks below, which would otherwise split the brackets over two
      // lines.
      if (v.Items().empty()) {
        *out += "[]";
        return;
      }
      *out += '[';
      bool first = true;
      for (const Value& item : v.Items()) {
        if (!first) *out += ',';
        first = false;
        newline(indent + 1);
        Write(item, indent + 1, pretty, out);
      }
      // Back at the container's own level, so the closing bracket lines up with the line that
      // opened it.
      newline(indent);
      *out += ']';
      return;
    }
    case Value::Kind::Map: {
      if (v.PairList().empty()) {
        *out += "{}";
        return;
      }
      *out += '{';
      bool first = true;
      for (const auto& [key, item] : v.PairList()) {
        if (!first) *out += ',';
        first = false;
        newline(indent + 1);
        AppendString(out, key);
        *out += pretty ? ": " : ":";
        Write(item, indent + 1, pretty, out);
      }
      newline(indent);
      *out += '}';
      return;
    }
  }
}

}  // namespace

std::string WriteJSON(const Value& v) {
  std::string out;
  Write(v, 0, true, &out);
  out += '\n';
  return out;
}

std::string WriteJSONLine(const Value& v) {
  std::string out;
  Write(v, 0, false, &out);
  return out;
}

std::string JSONString(const std::string& text) {
  std::string out;
  AppendString(&out, text);
  return out;
}

}  // namespace talvex::tabular
