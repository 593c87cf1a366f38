#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "yaml/readers.h"

namespace talvex::yaml {
namespace {

TEST(YamlTest, TreeShapesStylesAndPositions) {
  auto r = Parse("a: 1\nb:\n  c: |\n    x\n    y\nd: ~\ne:\nf: 'null'\ng: &x [1, 2]\nh: *x\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Node& root = *r;
  ASSERT_TRUE(root.IsMapping());
  EXPECT_TRUE(root.Find("a")->IsPlainScalar());
  const Node* c = root.Find("b")->Find("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->text, "x\ny\n");
  EXPECT_EQ(c->style, Style::Literal);
  EXPECT_EQ(c->line, 4);  // the first content line
  EXPECT_TRUE(root.Find("d")->IsNull());
  EXPECT_TRUE(root.Find("e")->IsNull());
  EXPECT_EQ(root.Find("f")->text, "null");  // quoted: text, not null
  EXPECT_FALSE(root.Find("f")->IsPlainScalar());
  EXPECT_EQ(root.Find("h")->items.size(), 2u);
  EXPECT_EQ(root.Find("zz"), nullptr);
}

TEST(YamlTest, EmptyDocumentsAndFailures) {
  for (const char* empty : {"", "\n", "# only a comment\n", "---\n"}) {
    auto r = Parse(empty);
    ASSERT_TRUE(r.ok()) << empty << ": " << r.error().message();
    EXPECT_TRUE(r->IsNull()) << empty;
  }
  struct Case {
    const char* text;
    const char* message;
  };
  const Case failures[] = {
      {"a: 1\na: 2\n", "2:1: duplicate key"},
      {"s:\n  x: 1\n  x: 2\n", "3:3: duplicate key"},
      {"a: [1\n", "flow sequence without a closing bracket"},
      {"? [a, b]\n: c\n", "1:4: mapping key is not a scalar"},
      {"content: {{ .X }}\n", "1:13: mapping key is not a scalar (a text that starts with '{' or '[' must be quoted"},
      // libfyaml never returns on this one; it must not reach it.
      {"a: 1\n%\xbc\n", "2:2: invalid UTF-8"},
      // YAML forbids control characters, and libfyaml crashed on some.
      {"? : :  ? : : \x01: \n", "1:14: control character U+0001 is not allowed"},
      {"a: \x7f\n", "1:4: control character U+007F is not allowed"},
  };
  for (const auto& f : failures) {
    auto r = Parse(f.text);
    ASSERT_FALSE(r.ok()) << f.text;
    EXPECT_NE(r.error().message().find(f.message), std::string::npos) << r.error().message();
  }
}

// Ten levels of ten-fold aliases in a few hundred bytes would expand to ten
// billion nodes.
TEST(YamlTest, AliasBombIsRefused) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    const std::string p = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + p;
    for (int k = 1; k < 10; ++k) text += ", " + p;
    text += "]\n";
  }
  auto r = Parse(text);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("aliases expand to too many nodes"), std::string::npos);

  // An alias libfyaml reads as a path, in text that is not NUL-terminated
  // (found by fuzzing: libfyaml's strtol ran past the end).
  const char unterminated[] = {'-', '\n', '*', '/', '0'};
  r = Parse(std::string_view(unterminated, sizeof unterminated));
  (void)r;  // any outcome but a crash

  // Malformed complex keys after which libfyaml crashed tearing its parser
  // down (found by fuzzing).
  r = Parse(" : 2  :  :    ?:  : :  : : k:  : ?:: : :: : ?   : 2  :  :    ?:  : k:  : ?:: : "
            "?   : 2  :  :    ? :    ?: \t : .k : : .k:  ");
  EXPECT_FALSE(r.ok());

  // Ordinary use of an alias still works.
  r = Parse("base: &b {k: v}\nuse: *b\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Find("use")->Find("k")->text, "v");
}

TEST(YamlTest, DeepNestingIsAnErrorNotACrash) {
  std::string deep(100000, '[');
  auto r = Parse(deep);
  EXPECT_FALSE(r.ok());
}

// Everything of a tree, positions and styles included.
std::string dump(const Node& n) {
  std::string s = std::to_string(static_cast<int>(n.kind)) + "/" +
                  std::to_string(static_cast<int>(n.style)) + "/" + n.tag + "@" +
                  std::to_string(n.line) + ":" + std::to_string(n.column) + "=" + n.text + "{";
  for (const Node& item : n.items) s += dump(item) + ",";
  for (const auto& [k, v] : n.pairs) s += k + ":" + dump(v) + ",";
  return s + "}";
}

// The event way either gives the document way's tree or leaves the text to it.
void expectSameTree(const std::string& text, bool fast) {
  SCOPED_TRACE(text);
  ASSERT_FALSE(internal::CheckText(text));
  const std::optional<Node> events = internal::ReadEvents(text);
  const Result<Node> document = internal::ReadDocument(text);
  EXPECT_EQ(events.has_value(), fast);
  if (!events) return;
  ASSERT_TRUE(document.ok()) << document.error().message();
  EXPECT_EQ(dump(*events), dump(*document));
}

TEST(YamlTest, EventsAndDocumentGiveTheSameTree) {
  const char* fast[] = {
      "",
      "\n",
      "# c\n",
      "---\n",
      "--- ~\n",
      "...\n",
      "%YAML 1.2\n---\na: 1\n",
      "a: 1\n---\nb: [\n",  // only the first document is read
      "a:\nb: ~\nc: null\nd: ''\ne: !!null x\nf: !!str\ng: !x 1\n",
      "? a\n: 1\n? b\n",
      "- a\n- - b\n  - {c: d, e: [f, g]}\n- \"x\\ty\"\n- 'it''s'\n",
      "a: &x 1\nb: &x 2\n",  // anchors without aliases
      "t: |\n  x\n   y\n\n  z\nu: >-\n  p\n  q\nv: |+2\n    k\n\n",
      "text: 中文 ✓\n名字: \"\\u00e9\"\n",
      "k: v\r\nl: [1,\r\n 2]\r\n",
      "{a: 1, b: {c: [1, 2, {d: e}]}}",
      "a: b # c\n  # d\ne:   \"f\n  g\"\n",
      "!!map {? !!str a : !!seq [b]}\n",
      "plain: multi\n  line\n  text\n",
      "1: a\n01: b\n0x1: c\n1.0: d\ntrue: e\nTrue: f\n",
  };
  for (const char* text : fast) expectSameTree(text, true);
  const char* slow[] = {
      "a: 1\na: 2\n",    "~: 1\nnull: 2\n",  "a: 1\n\"a\": 2\n", "!!str a: 1\na: 2\n",
      "a: [1\n",         "a: &x 1\nb: *x\n", "a: *nope\n",       "? [a]\n: 1\n",
      "? {a: b}\n: 1\n", "a: &x [1, *x]\n",  "*x : 1\n",
  };
  for (const char* text : slow) expectSameTree(text, false);

  // Deep, but not too deep, and too deep.
  expectSameTree(std::string(40, '[') + std::string(40, ']'), true);
  for (int depth : {63, 64, 250}) {
    expectSameTree(std::string(depth, '[') + std::string(depth, ']'), false);
    std::string block;
    for (int i = 0; i < depth; ++i) block += std::string(i, ' ') + "a:\n";
    expectSameTree(block, false);
  }

  // Many keys: the check for keys given twice on large mappings.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  expectSameTree(many, true);
  expectSameTree(many + "k7: x\n", false);

  // The templates of tmpls/, as they are.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TALVEX_TMPLS_DIR)) {
    if (entry.path().extension() != ".yaml") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    expectSameTree(text.str(), true);
  }
}

TEST(YamlTest, ErrorPositionsCountCharacters) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Past the first eight bytes, after non-ASCII text, after a carriage
  // return (which ends no line), and in the last bytes.
  const Case cases[] = {
      {"abcdefghijkl\x01", "1:13: control character U+0001 is not allowed"},
      {"中文中文: x\n\tab: \x7f", "2:6: control character U+007F is not allowed"},
      {"a\rb: \x1b", "1:6: control character U+001B is not allowed"},
      {"ééééééééé: \xc2\x80", "1:12: control character U+0080 is not allowed"},
      {"0123456789: \xc2", "1:13: invalid UTF-8"},
      {"ok: \xe2\x82", "1:5: invalid UTF-8"},
      {"a: \xef\xbf\xbe", "1:4: control character U+FFFE is not allowed"},
      {std::string("a\0b", 3), "1:2: control character U+0000 is not allowed"},
  };
  for (const Case& c : cases) {
    auto r = Parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // What YAML allows passes: U+0085, U+FFFD as written, tabs and both line ends.
  EXPECT_TRUE(Parse("a: \"\xc2\x85\xef\xbf\xbd\"\r\nb:\tc\n").ok());
}

}  // namespace
}  // namespace talvex::yaml
