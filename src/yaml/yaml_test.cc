#include "yaml/yaml.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvex::yaml
