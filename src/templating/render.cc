// Rendering a template's stages against one node's context.

#include "templating/render.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "templating/context.h"
#include "templating/text/position.h"
#include "templating/text/template.h"
#include "templating/types.h"

namespace talvex::templating {

namespace {

using text::Value;

// "阶段 post 第 2 步 (模板文件第 14 行第 9 列)": the engine only knows the
// place inside the text; this is where the administrator has to look.
std::string stepPlace(const std::string& stage, size_t number, const TextPos& pos, const text::Position& at) {
  std::string place = fmt::format("阶段 {} 第 {} 步", stage, number);
  const text::FilePosition in_file = text::PositionInFile(pos, at);
  switch (in_file.kind) {
    case text::FilePosition::Kind::kUnknown: break;
    case text::FilePosition::Kind::kExact:
      place += fmt::format(" (模板文件第 {} 行第 {} 列)", in_file.line, in_file.column);
      break;
    case text::FilePosition::Kind::kTextStart:
      // Past what stands verbatim in the file, folding and escapes have
      // lost the layout: name where the text begins.
      place += fmt::format(" (模板文件第 {} 行第 {} 列起的文本)", in_file.line, in_file.column);
      break;
  }
  return place;
}

struct Phrases {
  std::string_view name;  // what the engine's messages call the text
  fmt::format_string<std::string&, const std::string&> parse_failed;
  fmt::format_string<std::string&, const std::string&> exec_failed;
};

constexpr Phrases kCondition = {"condition", "条件模板语法错误: {}: {}", "执行条件模板失败: {}: {}"};
constexpr Phrases kContent = {"content", "内容模板语法错误: {}: {}", "执行内容模板失败: {}: {}"};
constexpr Phrases kPath = {"path", "路径模板语法错误: {}: {}", "执行路径模板失败: {}: {}"};
constexpr Phrases kValidate = {"validate", "校验命令模板语法错误: {}: {}", "执行校验命令模板失败: {}: {}"};

// All steps' outputs are held together until rendering ends, so they share
// one bound; discarded condition outputs count too, which keeps the rule
// simple and costs a real template nothing.
constexpr size_t kMaxRenderOutput = size_t{256} << 20;

}  // namespace

// The texts parsed so far, by the step text they were parsed from. A text
// that fails to parse is not kept: its failure ends the render, and the
// next node's render meets it again as the first did.
struct Renderer::Parsed {
  std::unordered_map<const std::string*, text::Template> texts;
};

namespace {

Error renderText(const Phrases& phrases, const std::string& text, const TextPos& pos, const Value& data,
                 const std::string& stage, size_t number, size_t* used, std::string* out,
                 Renderer::Parsed* parsed) {
  text::ExecLimits limits;
  limits.max_output = kMaxRenderOutput;
  limits.output_used = *used;
  const size_t before = out->size();
  text::Position at;
  std::optional<text::Template> once;
  const text::Template* tmpl = nullptr;
  if (parsed) {
    if (auto found = parsed->texts.find(&text); found != parsed->texts.end()) tmpl = &found->second;
  }
  if (!tmpl) {
    // The step's text lives as long as the template file it was read from.
    Result<text::Template> fresh = text::Template::ParseBorrowed(phrases.name, text, &at);
    if (!fresh) {
      std::string where = stepPlace(stage, number, pos, at);
      return Wrapf(fresh.error(), phrases.parse_failed, where);
    }
    tmpl = parsed ? &parsed->texts.emplace(&text, std::move(*fresh)).first->second : &once.emplace(std::move(*fresh));
  }
  if (Error e = tmpl->Execute(data, out, &at, limits)) {
    std::string where = stepPlace(stage, number, pos, at);
    return Wrapf(e, phrases.exec_failed, where);
  }
  *used += out->size() - before;
  return {};
}

// The list a step's foreach names: a dotted path of fields from the
// context, ".Cluster.Subnets".
Result<std::span<const Value>> foreachList(const Value& data, const Step& step, const std::string& stage,
                                           size_t number) {
  const std::string& path = step.Foreach;
  auto refuse = [&](std::string_view why) {
    return Errorf("foreach 无效: 阶段 {} 第 {} 步: {}: {}", stage, number, path, why);
  };
  if (path.size() < 2 || path[0] != '.') return refuse("须是上下文中的字段路径，如 .Cluster.Subnets");
  const Value* v = &data;
  size_t at = 1;
  while (at <= path.size()) {
    const size_t dot = std::min(path.find('.', at), path.size());
    const std::string_view name = std::string_view(path).substr(at, dot - at);
    v = name.empty() ? nullptr : v->Field(name);
    if (v == nullptr) return refuse("上下文中没有这个字段");
    at = dot + 1;
  }
  if (v->kind() != Value::Kind::kList) return refuse(fmt::format("不是列表，而是 {}", v->TypeName()));
  return v->AsList();
}

// One pass of a step against `data`: nothing when its condition drops it.
Error renderStep(const Step& step, bool repeated, const Value& data, const std::string& stage, size_t number,
                 size_t* used, std::vector<RenderedStep>* rendered, Renderer::Parsed* parsed) {
  if (!step.Condition.empty()) {
    std::string verdict;
    if (Error e = renderText(kCondition, step.Condition, step.ConditionPos, data, stage, number, used, &verdict, parsed))
      return e;
    if (verdict.empty()) return {};
  }
  RenderedStep out{step.Type, step.Path, {}, step.Validate, step.Marker, number};
  if (repeated) {
    // One file per item: its path and check name it.
    out.Path.clear();
    if (Error e = renderText(kPath, step.Path, step.PathPos, data, stage, number, used, &out.Path, parsed)) return e;
    out.Validate.clear();
    if (Error e = renderText(kValidate, step.Validate, step.ValidatePos, data, stage, number, used, &out.Validate, parsed))
      return e;
  }
  // Output is usually about as long as the text; growing by doubling
  // from nothing would briefly hold a large content nearly twice over.
  out.Content.reserve(step.Content.size());
  if (Error e = renderText(kContent, step.Content, step.ContentPos, data, stage, number, used, &out.Content, parsed))
    return e;
  rendered->push_back(std::move(out));
  return {};
}

// Every stage of `tmpl` against `data`; with `parsed`, texts parsed before
// are taken from it and new ones kept there.
Result<RenderedStages> renderStages(const Template& tmpl, const Value& data, Renderer::Parsed* parsed) {
  RenderedStages result;
  size_t used = 0;
  for (const auto& [stage, steps] : tmpl.Stages) {
    std::vector<RenderedStep>& rendered = result[stage];
    rendered.reserve(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.Foreach.empty()) {
        if (Error e = renderStep(step, false, data, stage, i + 1, &used, &rendered, parsed)) return e;
        continue;
      }
      Result<std::span<const Value>> items = foreachList(data, step, stage, i + 1);
      if (!items) return items.error();
      for (const Value& item : *items) {
        if (Error e = renderStep(step, true, WithItem(data, item), stage, i + 1, &used, &rendered, parsed)) return e;
      }
    }
  }
  return result;
}

}  // namespace

Result<RenderedStages> Template::Render(Context ctx) const { return Render(ContextValue(ctx)); }

// A single render keeps no parse: each is dropped once its text has run,
// so a template of many large steps never holds all their parses at once.
Result<RenderedStages> Template::Render(const Value& data) const { return renderStages(*this, data, nullptr); }

Renderer::Renderer(const Template& tmpl) : tmpl_(tmpl), parsed_(std::make_unique<Parsed>()) {}

Renderer::~Renderer() = default;

Result<RenderedStages> Renderer::Render(const Value& data) { return renderStages(tmpl_, data, parsed_.get()); }

}  // namespace talvex::templating
