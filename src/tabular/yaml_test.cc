/*
 * Checks the YAML writer against exact expected text and by a round trip: a written document is
 * parsed with the project's reader, turned back into a Value and compared with the original. One
 * table of texts that need quotes feeds both the scalar test and the round trip, where each entry
 * serves as key and as value, so a new entry is covered by both. The conversion from parsed nodes
 * tells a text from a null, boolean or integer by its quotes, so a quote lost from a text such as
 * "1" shows up as a value of another type.
 */
#include "tabular/yaml.h"

#include <gtest/gtest.h>

#include <string>

#include "yaml/yaml.h"

namespace talvex::tabular {
namespace {

// The value a YAML reader sees in a parsed tree: quoted scalars are texts,
// plain ones are null, booleans and integers where they read as such.
Value FromYAML(const yaml::Node& n) {
  switch (n.kind) {
    case yaml::Kind::Null: return Value();
    case yaml::Kind::Scalar: {
      // The quotes are looked at before the words and digits: a quoted "1" must stay a text, or it
      // would equal the integer 1.
      if (!n.IsPlainScalar()) return Value::Text(n.text);
      if (n.text == "true") return Value::Bool(true);
      if (n.text == "false") return Value::Bool(false);
      const bool digits = !n.text.empty() && n.text.find_first_not_of("-0123456789") == std::string::npos;
      if (digits) return Value::Int(std::stoll(n.text));
      return Value::Text(n.text);
    }
    case yaml::Kind::Sequence: {
      Value list = Value::List();
      for (const auto& item : n.items) list.Append(FromYAML(item));
      return list;
    }
    case yaml::Kind::Mapping: {
      Value map = Value::Map();
      for (const auto& [k, item] : n.pairs) map.Set(k, FromYAML(item));
      return map;
    }
  }
  // The switch has no default; a kind outside its cases ends here as null.
  return Value();
}

// Texts that a YAML 1.1 or 1.2 reader would take for something else, or that
// break the line's structure: each must come out quoted.
const char* const kQuoted[] = {
    "", "yes", "No", "ON", "off", "y", "N", "true", "False", "null", "NULL", "~",
    "1", "-1", "+1", "007", "0x1F", "0o17", "1_000", "1e3", ".5", "1.10", ".inf", ".NaN",
    "10.1.0.1", "12:30", "10:11:22:33:44:55", "2024-01-01", "1.2.3",
    " lead", "trail ", "a: b", "a:b", "key:", "a #b", "#x", "a#b", "-x", "- x", "-", "?x",
    "[a]", "{a}", "a,b", "*a", "&a", "!t", "|", ">x", "%x", "@x", "`x", "'x'", "\"x\"",
    "<<", "=", ".hidden", "a\nb", "tab\there", "\x01", "\xc2\x85", "\xef\xbb\xbf" "bom", "a\\b",
};

TEST(YAMLTest, Scalars) {
  // Only the opening quote is checked here; the escapes inside are pinned by the exact cases
  // below. Even the empty text has a first character to look at, since it is written as a pair of
  // quotes.
  for (const char* text : kQuoted) EXPECT_EQ(YAMLScalar(text).front(), '"') << text;
  struct Case {
    const char* in;
    const char* want;
  };
  // The reserved words count only as whole texts: "yesterday" starts with "yes" and stays bare.
  // U+0085, U+2028 and U+2029 have short escapes, other control bytes get two upper-case hex
  // digits. A byte that is not UTF-8 becomes U+FFFD, so that text does not read back as it was.
  const Case cases[] = {
      {"cn01", "cn01"},
      {"node show", "node show"},
      {"/var/lib/talvex", "/var/lib/talvex"},
      {"admin@example.com", "admin@example.com"},
      {"aa:bb:cc:dd:ee:ff", "\"aa:bb:cc:dd:ee:ff\""},
      {"_x", "_x"},
      {"yesterday", "yesterday"},
      {"中文 名字", "中文 名字"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"l1\nl2\r\t\x01\x7f", "\"l1\\nl2\\r\\t\\x01\\x7F\""},
      {"\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf", "\"\\N\\L\\P\\uFEFF\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(YAMLScalar(c.in), c.want) << c.in;
  // The length is given because a C string, as in the table above, would end at the zero byte.
  EXPECT_EQ(YAMLScalar(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(YAMLTest, Layout) {
  EXPECT_EQ(WriteYAML(Value::List()), "[]\n");
  EXPECT_EQ(WriteYAML(Value::Map()), "{}\n");
  EXPECT_EQ(WriteYAML(Value()), "null\n");
  EXPECT_EQ(WriteYAML(Value::Text("no")), "\"no\"\n");
  const Value rows = Value::List({
      Value::Map({{"name", Value::Text("cn01")}, {"ip", Value::Text("10.1.0.1")}, {"cpus", Value::Int(64)},
                  {"mac", Value()}}),
      Value::Map({{"name", Value::Text("cn02")}, {"ip", Value()}, {"cpus", Value::Int(0)}, {"mac", Value()}}),
  });
  // Null fields are written out, not left out, so both rows show the same keys.
  EXPECT_EQ(WriteYAML(rows),
            "- name: cn01\n"
            "  ip: \"10.1.0.1\"\n"
            "  cpus: 64\n"
            "  mac: null\n"
            "- name: cn02\n"
            "  ip: null\n"
            "  cpus: 0\n"
            "  mac: null\n");
  const Value node = Value::Map({
      {"name", Value::Text("cn01")},
      {"aliases", Value::List({Value::Text("cn01-ib"), Value::Text("yes")})},
      {"attributes", Value::Map({{"rack", Value::Text("3")}, {"on", Value::Bool(true)}})},
      {"boot_action", Value()},
      {"partitions", Value::List()},
      {"interfaces", Value::List({Value::Map({{"device", Value::Text("eth0")}, {"tags", Value::List()}}),
                                  Value::List({Value::Int(1), Value::List({Value::Int(2)})})})},
  });
  // A list under a key is indented by two blanks. A list inside a list starts on its parent's dash
  // line, "- - 1", and its next item lines up with the inner dash. The key "on" is quoted while
  // its boolean value is bare.
  EXPECT_EQ(WriteYAML(node),
            "name: cn01\n"
            "aliases:\n"
            "  - cn01-ib\n"
            "  - \"yes\"\n"
            "attributes:\n"
            "  rack: \"3\"\n"
            "  \"on\": true\n"
            "boot_action: null\n"
            "partitions: []\n"
            "interfaces:\n"
            "  - device: eth0\n"
            "    tags: []\n"
            "  - - 1\n"
            "    - - 2\n");
}

TEST(YAMLTest, ReadsBackThroughTheProjectReader) {
  Value texts = Value::Map();
  for (const char* t : kQuoted) texts.Set(t, Value::Text(t));  // keys are quoted by the same rule
  // Explicit lengths keep the zero bytes, here at the end of a key and at the start of a value.
  texts.Set(std::string("k\0", 2), Value::Text(std::string("\0\x02 x", 4)));
  // The text "1" sits beside the integer 1 to prove that they stay apart, and the innermost list
  // holds an empty map to cover an empty container as a list item.
  const Value doc = Value::List({
      texts,
      Value::Map({{"name", Value::Text("cn01")},
                  {"cpus", Value::Int(-7)},
                  {"big", Value::Int(INT64_MAX)},
                  {"ok", Value::Bool(false)},
                  {"none", Value()},
                  {"中文", Value::Text("节点 一")},
                  {"nested", Value::List({Value::Map({{"a", Value::List({Value::Text("1"), Value::Int(1)})}}),
                                          Value::List(), Value::Map(), Value::List({Value::Map()})})}}),
      Value::Text("tail"),
  });
  const std::string text = WriteYAML(doc);
  auto parsed = yaml::Parse(text);
  // A failed parse has to end the test here, because the next check dereferences the result.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message() << "\n" << text;
  EXPECT_TRUE(FromYAML(*parsed) == doc) << text;
}

}  // namespace
}  // namespace talvex::tabular
