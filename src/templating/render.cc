// Rendering a template's stages against one node's context.

#include <string>
#include <string_view>

#include "templating/text/template.h"
#include "templating/types.h"

namespace talvex::templating {

namespace {

using text::Value;

// Records named like their C++ types, so that a misspelt field reads
// "can't evaluate field Hostnme in type templating.NodeInfo".
Value ContextValue(const Context& ctx) {
  Value node = Value::Record("templating.NodeInfo",
                             {{"Hostname", Value::String(ctx.Node.Hostname)},
                              {"OldHostname", Value::String(ctx.Node.OldHostname)},
                              {"Domain", Value::String(ctx.Node.Domain)},
                              {"IP", Value::String(ctx.Node.IP)}});
  Value cluster = Value::Record("templating.ClusterInfo",
                                {{"Name", Value::String(ctx.Cluster.Name)},
                                 {"Domain", Value::String(ctx.Cluster.Domain)},
                                 {"AdminEmail", Value::String(ctx.Cluster.AdminEmail)},
                                 {"TimeZone", Value::String(ctx.Cluster.TimeZone)}});
  return Value::Record("templating.Context", {{"Node", node}, {"Cluster", cluster}});
}

// "阶段 post 第 2 步 (模板文件第 14 行第 9 列)": the engine only knows the
// place inside the text; this is where the administrator has to look.
std::string Where(const std::string& stage, size_t number, const TextPos& pos, const text::Position& at) {
  std::string where = fmt::format("阶段 {} 第 {} 步", stage, number);
  if (pos.line <= 0 || at.line <= 0) return where;
  if (pos.literal) {
    where += fmt::format(" (模板文件第 {} 行第 {} 列)", pos.line + at.line - 1, pos.indent + at.column);
  } else if (at.line == 1 && at.offset <= pos.verbatim) {
    where += fmt::format(" (模板文件第 {} 行第 {} 列)", pos.line, pos.column + at.column - 1);
  } else {
    // Past what stands verbatim in the file, folding and escapes have lost
    // the layout: name where the text begins.
    where += fmt::format(" (模板文件第 {} 行第 {} 列起的文本)", pos.line, pos.column);
  }
  return where;
}

struct Phrases {
  std::string_view name;  // what the engine's messages call the text
  fmt::format_string<std::string&, const std::string&> parse_failed;
  fmt::format_string<std::string&, const std::string&> exec_failed;
};

constexpr Phrases kCondition = {"condition", "条件模板语法错误: {}: {}", "执行条件模板失败: {}: {}"};
constexpr Phrases kContent = {"content", "内容模板语法错误: {}: {}", "执行内容模板失败: {}: {}"};

// All steps' outputs are held together until rendering ends, so they share
// one bound; discarded condition outputs count too, which keeps the rule
// simple and costs a real template nothing.
constexpr size_t kMaxRenderOutput = size_t{256} << 20;

Error RenderText(const Phrases& phrases, const std::string& text, const TextPos& pos, const Value& data,
                 const std::string& stage, size_t number, size_t* used, std::string* out) {
  text::ExecLimits limits;
  limits.max_output = kMaxRenderOutput;
  limits.output_used = *used;
  const size_t before = out->size();
  text::Position at;
  Result<text::Template> tmpl = text::Template::Parse(phrases.name, text, &at);
  if (!tmpl) {
    std::string where = Where(stage, number, pos, at);
    return Wrapf(tmpl.error(), phrases.parse_failed, where);
  }
  if (Error e = tmpl->Execute(data, out, &at, limits)) {
    std::string where = Where(stage, number, pos, at);
    return Wrapf(e, phrases.exec_failed, where);
  }
  *used += out->size() - before;
  return {};
}

}  // namespace

Result<RenderedStages> Template::Render(Context ctx) const {
  const Value data = ContextValue(ctx);
  RenderedStages result;
  size_t used = 0;
  for (const auto& [stage, steps] : Stages) {
    std::vector<RenderedStep>& rendered = result[stage];
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (!step.Condition.empty()) {
        std::string verdict;
        if (Error e = RenderText(kCondition, step.Condition, step.ConditionPos, data, stage, i + 1, &used,
                                 &verdict))
          return e;
        if (verdict.empty()) continue;
      }
      RenderedStep out{step.Type, step.Path, {}};
      // Output is usually about as long as the text; growing by doubling
      // from nothing would briefly hold a large content nearly twice over.
      out.Content.reserve(step.Content.size());
      if (Error e = RenderText(kContent, step.Content, step.ContentPos, data, stage, i + 1, &used,
                               &out.Content))
        return e;
      rendered.push_back(std::move(out));
    }
  }
  return result;
}

}  // namespace talvex::templating
