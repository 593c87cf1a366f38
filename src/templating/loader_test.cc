/*
 * Checks how YAML text becomes a Template, first from strings through ParseTemplate and then from
 * files through LoadTemplate. A table pairs each input with either a flattened picture of the
 * record or the start of the error, so a new reading rule is usually one more row. Separate tests
 * cover the positions recorded for texts, very deep nesting, and the messages put around file and
 * parse failures. The file tests write their inputs into a scratch directory owned by their
 * fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "templating/loader.h"
#include "testing/scratch_dir.h"

namespace talvex::templating {
namespace {

// A compact, complete picture of a record: every field, stages in map order.
std::string describe(const Template& t) {
  // Nothing is escaped, so a text holding "|", "," or brackets can look like a separator; expected
  // strings must stay unambiguous.
  std::string s = "desc=" + t.Description + "|copy=" + t.Copyright;
  for (const auto& [name, steps] : t.Stages) {
    // The name is added before its steps, so a stage with no steps still shows: "|post:" differs
    // from a stage that is absent.
    s += "|" + name + ":";
    for (const Step& st : steps)
      s += "[" + st.Type + "," + st.Path + "," + st.Content + "," + st.Condition + "]";
  }
  return s;
}

TEST(ParseTemplate, ReadingRules) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* want;  // describe() of the result, or the start of the error
    bool ok;
  };
  // Positions in the errors are line:column counted from 1, and a duplicate is reported at its
  // second key: the second "type" in a step sits after six spaces on the fourth line, hence 4:7.
  // In folded blocks a single line break becomes a space ("a b"), while a blank line between texts
  // leaves one break ("a\nb").
  const std::vector<Case> cases = {
      {"empty document", "", "desc=|copy=", true},
      {"only a comment", "# nothing here\n", "desc=|copy=", true},
      {"top level null", "~\n", "desc=|copy=", true},
      {"unknown keys ignored at top and in steps",
       "extra: [1, 2]\ndescription: d\nstages:\n  post:\n    - type: file\n      mode: 0600\n"
       "      path: p\n      content: c\n",
       "desc=d|copy=|post:[file,p,c,]", true},
      {"scalars are taken as written",
       "description: true\nstages:\n  s:\n    - type: 1200\n      condition: false\n"
       "      content: 0x1F\n      path: 1.50\n",
       "desc=true|copy=|s:[1200,1.50,0x1F,false]", true},
      {"nulls are empty texts",
       "description:\ncopyright: ~\nstages:\n  s:\n    - type: null\n      condition: ~\n"
       "      content:\n",
       "desc=|copy=|s:[,,,]", true},
      {"quoted and block texts",
       "stages:\n  s:\n    - type: 'file'\n      content: |\n        a\n        b\n"
       "      condition: \"{{ .X }}\"\n",
       "desc=|copy=|s:[file,,a\nb\n,{{ .X }}]", true},
      {"a stage without a value exists with no steps", "stages:\n  post:\n  configure: []\n",
       "desc=|copy=|configure:|post:", true},
      {"stages null", "stages:\n", "desc=|copy=", true},
      {"a null step is an empty step", "stages:\n  s:\n    - ~\n    - type: x\n",
       "desc=|copy=|s:[,,,][x,,,]", true},
      {"a literal block ending the file without a line break has none",
       "stages:\n  s:\n    - content: |\n        a\n        b", "desc=|copy=|s:[,,a\nb,]", true},
      {"a literal block ending the file with a line break keeps it",
       "stages:\n  s:\n    - content: |\n        a\n        b\n", "desc=|copy=|s:[,,a\nb\n,]", true},
      {"a folded block ending the file without a line break has none",
       "stages:\n  s:\n    - content: >\n        a\n        b", "desc=|copy=|s:[,,a b,]", true},
      {"a folded block ending the file with a line break keeps it",
       "stages:\n  s:\n    - content: >\n        a\n        b\n", "desc=|copy=|s:[,,a b\n,]", true},
      {"a block whose indicator has a comment clips too",
       "stages:\n  s:\n    - content: > # a > b | c\n        a\n\n        b", "desc=|copy=|s:[,,a\nb,]", true},
      {"a block that keeps or strips is left as it is",
       "stages:\n  s:\n    - content: |+\n        a\n    - content: >-\n        b",
       "desc=|copy=|s:[,,a\n,][,,b,]", true},
      {"a block before the file's last line keeps its line break",
       "stages:\n  s:\n    - content: >\n        a\n      type: x", "desc=|copy=|s:[x,,a\n,]", true},
      {"a block followed by blank lines at the end keeps its line break",
       "stages:\n  s:\n    - content: |\n        a\n  ", "desc=|copy=|s:[,,a\n,]", true},
      {"steps keep their order",
       "stages:\n  s:\n    - content: 2\n    - content: 1\n    - content: 3\n",
       "desc=|copy=|s:[,,2,][,,1,][,,3,]", true},

      {"key twice at the top", "description: a\ndescription: b\n", "2:1: duplicate key", false},
      {"key twice in a step", "stages:\n  s:\n    - type: a\n      type: b\n", "4:7: duplicate key",
       false},
      {"stage twice", "stages:\n  s: []\n  s: []\n", "3:3: duplicate key", false},
      {"top level scalar", "hello\n", "1:1: the template: expected a mapping, found a scalar", false},
      {"top level sequence", "- a\n", "the template: expected a mapping, found a sequence", false},
      {"stages scalar", "stages: none\n", "1:9: stages: expected a mapping", false},
      {"stages sequence", "stages:\n  - post\n", "stages: expected a mapping", false},
      {"stage scalar", "stages:\n  post: x\n", "2:9: stage post: expected a sequence of steps", false},
      {"stage mapping", "stages:\n  post:\n    type: file\n", "stage post: expected a sequence", false},
      {"step scalar", "stages:\n  post:\n    - file\n", "3:7: stage post, step 1: expected a mapping",
       false},
      {"step sequence", "stages:\n  post:\n    - type: a\n    - [a]\n",
       "stage post, step 2: expected a mapping, found a sequence", false},
      {"text given a sequence", "stages:\n  post:\n    - content: [a, b]\n",
       "stage post, step 1, content: expected a text, found a sequence", false},
      {"text given a mapping", "description:\n  a: b\n",
       "description: expected a text, found a mapping", false},
      {"syntax error", "stages: [\n", "", false},
      // Found by fuzzing: libfyaml never returned from this one.
      {"invalid UTF-8", "description: ok\n%\xbc\n", "2:2: invalid UTF-8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Template> t = ParseTemplate(c.yaml);
    // Fatal on purpose: the branches below read the value or the error according to c.ok, which is
    // valid only once t.ok() agrees. A mismatch therefore ends the whole table, not just this row.
    ASSERT_EQ(t.ok(), c.ok) << (t.ok() ? describe(*t) : t.error().message());
    if (c.ok) {
      EXPECT_EQ(describe(*t), c.want);
    } else {
      // rfind with position 0 matches only at the start, so rows give a prefix of the message. An
      // empty prefix, as for the syntax error, accepts any message.
      EXPECT_EQ(t.error().message().rfind(c.want, 0), 0u) << t.error().message();
    }
  }
}

// Lines and columns count from 1 and name the first character of the text itself. For the quoted
// condition that is column 19, just past the opening quote in column 18; for a literal block it is
// the indent plus one.
TEST(ParseTemplate, TextPositionsPointIntoTheFile) {
  const char* yaml =
      "stages:\n"                    // 1
      "  post:\n"                    // 2
      "    - content: |\n"           // 3
      "        first\n"              // 4
      "      condition: \"{{ x }}\"\n"  // 5
      "    - content: |\n"           // 6
      "\n"                           // 7
      "          deeper\n"           // 8
      "    - content: |4\n"          // 9
      "            more\n"           // 10
      "          less\n"             // 11
      "    - content: plain\n";      // 12
  Result<Template> t = ParseTemplate(yaml);
  ASSERT_TRUE(t.ok()) << t.error().message();
  const auto& steps = t->Stages.at("post");
  // The table below indexes steps[0] to steps[3], so a wrong count must stop the test here.
  ASSERT_EQ(steps.size(), 4u);
  struct Want {
    int line, column, indent;
    bool literal;
  };
  const std::vector<std::pair<TextPos, Want>> got = {
      {steps[0].ContentPos, {4, 9, 8, true}},    {steps[0].ConditionPos, {5, 19, 0, false}},
      {steps[1].ContentPos, {7, 11, 10, true}},    {steps[2].ContentPos, {10, 11, 10, true}},
      {steps[3].ContentPos, {12, 16, 0, false}},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].first.line, got[i].second.line);
    EXPECT_EQ(got[i].first.column, got[i].second.column);
    EXPECT_EQ(got[i].first.literal, got[i].second.literal);
    // Indent is compared for literal blocks only; the zeros in the other rows are fillers.
    if (got[i].second.literal) {
      EXPECT_EQ(got[i].first.indent, got[i].second.indent);
    }
  }
  // With an indent of 10, "more" after 12 spaces keeps two of them and "less" after 10 keeps none.
  EXPECT_EQ(steps[2].Content, "  more\nless\n");
}

// Both texts also have the wrong shape for stages at a shallow depth, so what matters here is that
// the calls return at all.
TEST(ParseTemplate, DeepNestingIsAnErrorNotACrash) {
  std::string deep = "stages: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  Result<Template> t = ParseTemplate(deep);
  EXPECT_FALSE(t.ok());
  std::string block = "stages:\n";
  // Each line is indented one space more than the last, so every "a:" nests in the one before:
  // 5000 levels and about 12.5 MB of text.
  for (int i = 0; i < 5000; ++i) block += std::string(static_cast<size_t>(i) + 1, ' ') + "a:\n";
  EXPECT_FALSE(ParseTemplate(block).ok());
}

class LoadTemplateTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return scratch_.Write(name, text);
  }
  test::ScratchDir scratch_{"talvex-load"};
  // Initialised from scratch_, so it must stay declared after it.
  const std::string dir_ = scratch_.path();
};

TEST_F(LoadTemplateTest, ReadsAndWrapsFailures) {
  // The extension plays no part.
  Result<Template> ok = LoadTemplate(Write("t.txt", "description: x\n"));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Description, "x");

  Result<Template> bad = LoadTemplate(Write("bad.yaml", "stages: [a]\n"));
  ASSERT_FALSE(bad.ok());
  // Only the prefix is fixed; the parser's own message follows it.
  EXPECT_EQ(bad.error().message().rfind("YAML 解析失败: ", 0), 0u) << bad.error().message();

  const std::string missing = dir_ + "/missing.yaml";
  Result<Template> gone = LoadTemplate(missing);
  ASSERT_FALSE(gone.ok());
  // The path appears twice, once from the outer message and once from the failed open inside it.
  EXPECT_EQ(gone.error().message(),
            "无法读取模板文件 " + missing + ": open " + missing + ": no such file or directory");

  Result<Template> folder = LoadTemplate(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message().rfind("无法读取模板文件 " + dir_ + ": ", 0), 0u);

  // A device given by mistake is refused, not read until memory runs out.
  Result<Template> endless = LoadTemplate("/dev/zero");
  ASSERT_FALSE(endless.ok());
  // Here the inner message names read, not open: the device opens, and the size limit ends the
  // reading.
  EXPECT_EQ(endless.error().message(), "无法读取模板文件 /dev/zero: read /dev/zero: file too large");
}

}  // namespace
}  // namespace talvex::templating
