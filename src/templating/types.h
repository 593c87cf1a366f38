// The records of a template file. What rendering one gives is in render.h,
// the node it is rendered for in context.h.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "templating/context.h"
#include "templating/render.h"
#include "templating/text/position.h"
#include "templating/text/value.h"
#include "util/error.h"

namespace talvex::templating {

// Where a step's texts stand in the template file.
using text::TextPos;

// One step as written in the file.
struct Step {
  std::string Type;  // "file", "script", "block"; anything else is rendered only
  std::string Path;
  std::string Content;
  std::string Condition;
  // A block step's own marker text (block.h).
  std::string Marker;
  // The command that checks a file's new content before it replaces the
  // target (validate.h).
  std::string Validate;
  // A dotted path to a list of the context (".Cluster.Subnets"): the step
  // is rendered once per item, the item as .Item, and its path and
  // validate command are then template texts too.
  std::string Foreach;
  TextPos ContentPos;
  TextPos ConditionPos;
  TextPos PathPos;
  TextPos ValidatePos;
};

struct Template {
  std::string Description;
  std::string Copyright;
  // Kept in name order, so that of several faulty stages the same one is
  // reported on every run.
  std::map<std::string, std::vector<Step>> Stages;

  // Renders every step of every stage against `ctx` (render.cc). A step
  // whose condition is non-empty takes part only when the condition renders
  // to something. The first failure ends rendering; nothing is written or
  // printed.
  Result<RenderedStages> Render(Context ctx) const;

  // The same against a context already converted (ContextValue,
  // ContextOf): a render of many nodes converts the cluster once.
  Result<RenderedStages> Render(const text::Value& data) const;
};

}  // namespace talvex::templating
