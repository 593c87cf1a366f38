/*
 * The tests put small YAML templates, and one embedded template, through parsing and rendering,
 * then compare the outcome as text. Parsing goes through a helper that records a failure and
 * carries on with an empty template, and successful renders are flattened to one string, so a
 * single comparison covers order, count and content. Failing renders are held against the error
 * message, wording and place included. The last test runs one long-lived renderer and fresh single
 * renders side by side over the same nodes, expecting the same result from both.
 */
#include <gtest/gtest.h>

#include "templating/embedded.h"
#include "templating/loader.h"
#include "templating/render.h"
#include "templating/types.h"

namespace talvex::templating {
namespace {

// Expected strings in the tests depend on these values: hostname and domain give
// "node7.cluster.local" in the autofs test. The braces fill the members by position, so their
// order matters. Left at its default, the old hostname is empty, which makes a condition printing
// .Node.OldHostname drop its step.
Context node7(std::string old_hostname = "") {
  Context ctx;
  ctx.Node = {"node7", std::move(old_hostname), "cluster.local", "10.1.0.7"};
  ctx.Cluster = {"default", "cluster.local", "root@example.org", "UTC"};
  return ctx;
}

// EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one. After a failed parse the caller goes on with an empty Template.
Template mustParse(const std::string& yaml) {
  Result<Template> t = ParseTemplate(yaml);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return t.ok() ? *t : Template{};
}

// Flattens steps in order to "[type,path,content]". Validate, Marker and Number are left out, so a
// change in those passes unnoticed wherever only this string is compared.
std::string contents(const std::vector<RenderedStep>& steps) {
  std::string s;
  for (const RenderedStep& st : steps) s += "[" + st.Type + "," + st.Path + "," + st.Content + "]";
  return s;
}

TEST(Render, BuiltInAutofs) {
  Result<Template> t = LoadEmbeddedTemplate("autofs");
  ASSERT_TRUE(t.ok()) << t.error().message();

  // With no old hostname the step under "configure" is dropped, yet the stage still counts towards
  // the two: renderStages creates the map entry before it looks at the steps, so at("configure")
  // finds an empty vector instead of throwing.
  Result<RenderedStages> plain = t->Render(node7());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  ASSERT_EQ(plain->size(), 2u);
  EXPECT_EQ(contents(plain->at("post")),
            "[file,/etc/auto.master,/share /etc/auto.share --timeout=1200\n"
            "/home /etc/auto.home --timeout=1200\n]"
            "[file,/etc/auto.share,apps -rw,soft,intr node7.cluster.local:/export/&\n]"
            "[script,,mkdir -p /export/apps\necho \"AutoFS 配置已生成\"\n]");
  EXPECT_TRUE(plain->at("configure").empty());

  // The same parsed template is rendered again with an old hostname. Now the condition produces
  // text, and both the old and the new name reach the sed line.
  Result<RenderedStages> renamed = t->Render(node7("node3"));
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(contents(renamed->at("configure")),
            "[script,,sed -i 's/node3/node7/g' /etc/auto.share\nsystemctl restart autofs]");
}

// A condition isn't read as a boolean: a step stays when its condition renders to at least one
// character. That is why "false" and a single space keep the step, while a template comment, which
// renders to nothing, drops it.
TEST(Render, Conditions) {
  struct Case {
    // The text is pasted between double quotes in the YAML below, so "\\n" here reaches the parser
    // as backslash and n, and YAML turns it into a newline. An entry containing a double quote
    // would need escaping for both C++ and YAML.
    const char* condition;  // as a YAML double-quoted scalar
    bool kept;
  };
  const std::vector<Case> cases = {
      {"", true},  // no condition at all
      {" ", true},
      {"\\n", true},
      {"false", true},
      {"{{ .Node.OldHostname }}", false},
      {"{{ if .Node.OldHostname }}true{{ end }}", false},
      {"{{ if .Node.Hostname }}true{{ end }}", true},
      {"{{/* nothing */}}", false},
      {"{{ .Node.IP }}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    Template t = mustParse(std::string("stages:\n  s:\n    - type: script\n      condition: \"") +
                           c.condition + "\"\n      content: body\n");
    Result<RenderedStages> r = t.Render(node7());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->at("s").size(), c.kept ? 1u : 0u);
  }
}

// Without a foreach, a step's path is copied as written, braces included; only a repeated step has
// its path rendered. The type also passes through unchanged, capital letter and all. A stage with
// no steps and one whose only step is dropped both remain as keys with empty lists.
TEST(Render, EveryStageIsKeptAndPathsAreNotEvaluated) {
  Template t = mustParse(
      "stages:\n"
      "  empty:\n"
      "  skipped:\n"
      "    - condition: \"{{ .Node.OldHostname }}\"\n"
      "      content: x\n"
      "  other:\n"
      "    - type: File\n"
      "      path: \"{{ .Node.Hostname }}/x\"\n"
      "      content: \"{{ .Cluster.Name }} {{ .Cluster.AdminEmail }} {{ .Cluster.TimeZone }}\"\n");
  Result<RenderedStages> r = t.Render(node7());
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE(r->at("empty").empty());
  EXPECT_TRUE(r->at("skipped").empty());
  EXPECT_EQ(contents(r->at("other")), "[File,{{ .Node.Hostname }}/x,default root@example.org UTC]");
}

// Failures name the stage, the step and the place in the file: the line of
// the content plus the line its block starts on, the column plus the
// block's indentation.
TEST(Render, FailuresPointIntoTheFile) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;  // the whole message, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {"content parse error in a literal block",
       "stages:\n"              // 1
       "  post:\n"              // 2
       "    - type: file\n"     // 3
       "      content: ok\n"    // 4
       "    - type: file\n"     // 5
       "      content: |\n"     // 6
       "        one\n"          // 7
       "        two {{ .Node.Hostname\n",  // 8
       "内容模板语法错误: 阶段 post 第 2 步 (模板文件第 8 行第 ..."},
      {"content execution error in a literal block",
       "stages:\n"
       "  post:\n"
       "    - type: file\n"
       "      content: |\n"
       "        one\n"
       "          x {{ .Node.Hostnme }}\n",
       "执行内容模板失败: 阶段 post 第 1 步 (模板文件第 6 行第 21 列): template: content:2:13: executing "
       "\"content\" at <.Node.Hostnme>: can't evaluate field Hostnme in type templating.NodeInfo"},
      {"condition error with sound content",
       "stages:\n"
       "  post:\n"
       "    - condition: \"{{ .Node.hostname }}\"\n"
       "      content: fine\n",
       "执行条件模板失败: 阶段 post 第 1 步 (模板文件第 3 行第 27 列): template: condition:1:9: ..."},
      {"condition parse error",
       "stages:\n  post:\n    - condition: \"{{ if }}\"\n      content: fine\n",
       "条件模板语法错误: 阶段 post 第 1 步 (模板文件第 3 行第 ..."},
      {"a faulty step in a stage nobody acts on, of a type nobody acts on",
       "stages:\n  post:\n    - type: file\n      content: ok\n  pre:\n    - type: whatever\n"
       "      content: \"{{ nosuchfunc }}\"\n",
       "内容模板语法错误: 阶段 pre 第 1 步 (模板文件第 7 行第 ..."},
      {"stages are rendered in name order",
       "stages:\n  b:\n    - content: \"{{ .B }}\"\n  a:\n    - content: \"{{ .A }}\"\n",
       "执行内容模板失败: 阶段 a 第 1 步 (模板文件第 5 行第 20 列): ..."},
      {"the engine's place is kept after the file's",
       "stages:\n  post:\n    - type: file\n      content: ok\n    - type: file\n      content: |\n"
       "        one\n        two {{ .Node.Hostname\n",
       "内容模板语法错误: 阶段 post 第 2 步 (模板文件第 8 行第 13 列): template: content:2:5: unclosed action"},
      {"an unclosed block is placed at the end of its own last line, not on the next key",
       "stages:\n"                           // 1
       "  post:\n"                           // 2
       "    - content: |\n"                  // 3
       "        {{ if .Node.Hostname }}\n"   // 4
       "        yes\n"                        // 5
       "    - content: x\n",                  // 6
       "内容模板语法错误: 阶段 post 第 1 步 (模板文件第 5 行第 12 列): template: content:2:4: unexpected EOF: "
       "{{if}} at content:1:4 is not closed by {{end}}"},
      {"a folded text past its first line names where the text begins",
       "stages:\n  p:\n    - content: >\n        folded\n        {{ .X }}\n",
       "执行内容模板失败: 阶段 p 第 1 步 (模板文件第 4 行第 9 列起的文本): template: content:1:11: ..."},
      {"an escape ends what maps onto the file",
       "stages:\n  p:\n    - content: \"a\\t{{ .X }}\"\n",
       "执行内容模板失败: 阶段 p 第 1 步 (模板文件第 3 行第 17 列起的文本): ..."},
      {"all texts of a render share one bound on their output, conditions included",
       "stages:\n"
       "  a:\n"
       "    - content: \"{{ range 100 }}{{ printf \\\"%1000000d\\\" 1 }}{{ end }}\"\n"
       "  b:\n"
       "    - condition: \"{{ range 100 }}{{ printf \\\"%1000000d\\\" 1 }}{{ end }}\"\n"
       "      content: small\n"
       "    - content: \"{{ range 100 }}{{ printf \\\"%1000000d\\\" 1 }}{{ end }}\"\n",
       "执行内容模板失败: 阶段 b 第 2 步 (模板文件第 7 行第 35 列): template: content:1:19: executing "
       "\"content\" at <printf \"%1000000d\" 1...>: output exceeds 268435456 bytes, counting the 200000005 "
       "bytes of the texts before this one"},
      {"a dropped step is not rendered",
       "stages:\n  post:\n    - condition: \"{{ .Node.OldHostname }}\"\n      content: \"{{ .X }}\"\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = mustParse(c.yaml);
    // Each call starts its output count at zero, so cases don't affect one another. In the case
    // about the shared bound, stage a writes 100 × 1000000 bytes, the condition in b as many
    // again, and "small" adds 5, giving the 200000005 in the message; the next text then passes
    // 268435456 partway through its loop.
    Result<RenderedStages> r = t.Render(node7());
    // An empty want means the render must succeed. The dropped step's content would fail on .X if
    // it were executed, so success shows that the condition is decided first.
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    const std::string& got = r.error().message();
    // The size check comes first because size() - 3 would wrap around for a shorter string and
    // make compare throw.
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0) {
      const std::string prefix = c.want.substr(0, c.want.size() - 3);
      // substr cuts at the end of a message shorter than the prefix, so the comparison fails
      // normally; the full message is printed because the comparison shows only the cut one.
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// A renderer of many nodes keeps each text's parse for the next node: what
// each node gets must stay what a render of that node alone gives, its
// failure included, in any order of nodes.
TEST(Render, RendererGivesEachNodeWhatARenderAloneGives) {
  // Starts from node7, swaps the hostname and adds one subnet per name. An empty list makes a
  // foreach over .Cluster.Subnets yield no steps.
  auto nodeCtx = [](std::string name, std::string old, std::vector<std::string> subnets) {
    Context ctx = node7(std::move(old));
    ctx.Node.Hostname = std::move(name);
    for (std::string& s : subnets) ctx.Cluster.Subnets.push_back({.Name = std::move(s)});
    return ctx;
  };
  // The order matters. The second node is the first with an old hostname, so texts behind that
  // condition are first parsed there, after others are already kept. The last repeats the first,
  // and so shows that a failure in between leaves the kept parses usable.
  const std::vector<Context> nodes = {
      nodeCtx("n1", "", {"a", "b"}),
      nodeCtx("n2", "old2", {}),
      nodeCtx("bad", "", {"c"}),
      nodeCtx("n1", "", {"a", "b"}),
  };
  struct Case {
    const char* name;
    std::string yaml;
  };
  // Parsing happens only when a step's text is reached. In the last case n1 has no old hostname,
  // its condition drops the step and the render succeeds; n2 passes the condition and meets the
  // parse error; the two nodes after it succeed again.
  const std::vector<Case> cases = {
      {"conditions, repeated steps and plain texts",
       "stages:\n"
       "  post:\n"
       "    - type: file\n"
       "      path: /etc/{{ .Node.Hostname }}\n"
       "      content: \"{{ .Node.Hostname }} {{ .Node.IP }}\"\n"
       "    - type: file\n"
       "      foreach: .Cluster.Subnets\n"
       "      path: \"zones/{{ .Item.Name }}\"\n"
       "      validate: \"check {{ .Item.Name }}\"\n"
       "      content: \"{{ .Item.Name }} of {{ .Node.Hostname }}\"\n"
       "    - type: script\n"
       "      condition: \"{{ if .Node.OldHostname }}yes{{ end }}\"\n"
       "      content: \"rename {{ .Node.OldHostname }}\"\n"},
      {"a failure for one node only",
       "stages:\n"
       "  post:\n"
       "    - content: \"{{ .Node.Hostname }}\"\n"
       "    - content: \"{{ if eq .Node.Hostname \\\"bad\\\" }}{{ index .Node.Nope 1 }}{{ end }}ok\"\n"},
      {"a text that does not parse, after one that does",
       "stages:\n"
       "  post:\n"
       "    - content: \"{{ .Node.Hostname }}\"\n"
       "    - condition: \"{{ if .Node.OldHostname }}x{{ end }}\"\n"
       "      content: \"{{ if }}\"\n"},
  };
  // Turns success and failure alike into a string, so one comparison also catches a render that
  // fails on one side only. Validate is included because a repeated step renders it.
  auto shown = [](const Result<RenderedStages>& r) {
    if (!r) return "error: " + r.error().message();
    std::string s;
    for (const auto& [stage, steps] : *r) {
      s += stage + ":";
      for (const RenderedStep& st : steps) s += "[" + st.Type + "," + st.Path + "," + st.Validate + "," + st.Content + "]";
    }
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = mustParse(c.yaml);
    // The renderer refers to the template and finds kept parses by the addresses of its step
    // texts, so the template is declared first and left alone. Creating the renderer inside the
    // node loop would leave nothing kept to test.
    Renderer renderer(t);
    for (const Context& ctx : nodes) {
      SCOPED_TRACE(ctx.Node.Hostname);
      const text::Value data = ContextValue(ctx);
      EXPECT_EQ(shown(renderer.Render(data)), shown(t.Render(data)));
    }
  }
}

}  // namespace
}  // namespace talvex::templating
