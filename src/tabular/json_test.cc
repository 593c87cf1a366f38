/*
 * Tests the JSON writer in two ways: against exact expected text for layout and escapes, and by
 * parsing its output with a small independent reader and comparing the values. The reader is a
 * recursive descent parser that moves one shared position forward through the text; a nullopt from
 * a nested call travels up and fails the whole document.
 */
#include "tabular/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/format.h"

namespace talvex::tabular {
namespace {

// A strict RFC 8259 reader for what the writer produces (integers, no
// fractions): a second opinion on the escaping, not a copy of the writer.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}

  std::optional<Value> Document() {
    auto v = Parse();
    Blank();
    // Text left over after the value is an error too: in 1.5 the number stops at 1 and the rest,
    // .5, is caught here.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  // Moves the position only on a full match. At the end of the text the compare sees an empty
  // piece and fails, so callers need no bounds check.
  bool Eat(const char* word) {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  std::optional<Value> Parse() {
    Blank();
    if (i_ >= s_.size()) return std::nullopt;
    if (Eat("null")) return Value();
    if (Eat("true")) return Value::Bool(true);
    if (Eat("false")) return Value::Bool(false);
    if (s_[i_] == '"') {
      auto s = String();
      if (!s) return std::nullopt;
      return Value::Text(*s);
    }
    if (s_[i_] == '[') {
      ++i_;
      Value list = Value::List();
      Blank();
      // Tested before the loop, because after a comma another item must follow: in [1,] the nested
      // Parse meets ] and returns nullopt.
      if (Eat("]")) return list;
      while (true) {
        auto item = Parse();
        if (!item) return std::nullopt;
        list.Append(*item);
        Blank();
        if (Eat("]")) return list;
        if (!Eat(",")) return std::nullopt;
      }
    }
    if (s_[i_] == '{') {
      ++i_;
      Value map = Value::Map();
      Blank();
      if (Eat("}")) return map;
      while (true) {
        Blank();
        auto key = String();
        if (!key) return std::nullopt;
        Blank();
        if (!Eat(":")) return std::nullopt;
        auto item = Parse();
        if (!item) return std::nullopt;
        // Set replaces the value of a repeated key, so pairs come back in the order keys were
        // first read.
        map.Set(*key, *item);
        Blank();
        if (Eat("}")) return map;
        if (!Eat(",")) return std::nullopt;
      }
    }
    // Whatever is left must be an integer: an optional minus, then digits with no needless leading
    // zero, so 0 and -5 pass while 01 and a lone - do not.
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[i_]))) return std::nullopt;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && isdigit(static_cast<unsigned char>(s_[i_ + 1])))
      return std::nullopt;
    while (i_ < s_.size() && isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    // stoll throws on a number outside long long; INT64_MIN, the lowest in the sample, still fits.
    return Value::Int(std::stoll(s_.substr(start, i_ - start)));
  }
  std::optional<unsigned> Hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    // Each digit shifts the earlier ones up four bits: 2028 gives 0x2, 0x20, 0x202, 0x2028.
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }
  std::optional<std::string> String() {
    if (!Eat("\"")) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;  // raw control characters are not JSON
      // Bytes from 0x80 up pass through as they are, so UTF-8 is copied and not checked.
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = Hex4();
          if (!cp || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
          util::AppendRune(&out, *cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  // Held by reference, so the text must outlive the Reader.
  const std::string& s_;
  size_t i_ = 0;
};

// Holds every kind of Value, with empty and nested containers, the lowest integer, and a text
// mixing quotes, control characters, CJK and U+2028.
Value Sample() {
  return Value::List({
      Value::Map({{"name", Value::Text("cn01")},
                  {"cpus", Value::Int(64)},
                  {"ok", Value::Bool(true)},
                  {"mac", Value()},
                  {"note", Value::Text("a \"q\" \\ /\n\t\r\b\f\x01\x1f\x7f 中文 \xe2\x80\xa8 end")},
                  {"neg", Value::Int(INT64_MIN)},
                  {"tags", Value::List({Value::Text("x"), Value::List(), Value::Map()})}}),
      Value::Map(),
  });
}

TEST(JSONTest, Layout) {
  EXPECT_EQ(WriteJSON(Value::List()), "[]\n");
  EXPECT_EQ(WriteJSON(Value()), "null\n");
  EXPECT_EQ(WriteJSON(Value::List({Value::Map({{"name", Value::Text("cn01")}, {"cpus", Value::Int(4)},
                                               {"ip", Value()}, {"dns", Value::Bool(false)}})})),
            "[\n  {\n    \"name\": \"cn01\",\n    \"cpus\": 4,\n    \"ip\": null,\n    \"dns\": false\n  }\n]\n");
  EXPECT_EQ(WriteJSONLine(Value::Map({{"a", Value::List({Value::Int(1), Value::Text("b")})}, {"c", Value::Map()}})),
            "{\"a\":[1,\"b\"],\"c\":{}}");
}

TEST(JSONTest, Escapes) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"/etc/x", "\"/etc/x\""},  // no need to escape the slash
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"\b\f", "\"\\b\\f\""},
      {"中文 ü", "\"中文 ü\""},  // non-ASCII kept as UTF-8
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // a byte that is not UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(JSONString(c.in), c.want) << c.in;
}

TEST(JSONTest, ReadsBackThroughAStrictReader) {
  const Value v = Sample();
  for (const std::string& text : {WriteJSON(v), WriteJSONLine(v)}) {
    auto back = Reader(text).Document();
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(*back == v) << text;
  }
}

}  // namespace
}  // namespace talvex::tabular
