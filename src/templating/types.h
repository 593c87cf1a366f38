// The records of a template file, of its rendering, and of the node that a
// template is rendered for.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::templating {

// Where a text stands in its template file, so that a failing expression can
// be pointed at in the file itself rather than in the text alone.
struct TextPos {
  int line = 0;    // 1-based line of the text's first line; 0 when unknown
  int column = 0;  // 1-based column (in characters) of its first character
  // A literal block keeps every line as written, shifted right by `indent`
  // columns, so any line and column in the text maps onto the file exactly.
  bool literal = false;
  int indent = 0;
  // Other texts are folded or unescaped: only this many bytes of their first
  // line stand in the file as they are.
  size_t verbatim = 0;
};

// One step as written in the file.
struct Step {
  std::string Type;
  std::string Path;
  std::string Content;
  std::string Condition;
  TextPos ContentPos;
  TextPos ConditionPos;
};

// A step after rendering: its own type and path, and its rendered content.
struct RenderedStep {
  std::string Type;
  std::string Path;
  std::string Content;
};

struct NodeInfo {
  std::string Hostname;
  std::string OldHostname;
  std::string Domain;
  std::string IP;
};

struct ClusterInfo {
  std::string Name;
  std::string Domain;
  std::string AdminEmail;
  std::string TimeZone;
};

// What template texts address: .Node.Hostname, .Cluster.Domain and so on.
struct Context {
  NodeInfo Node;
  ClusterInfo Cluster;
};

// Stage name to the steps that passed their condition, in template order.
using RenderedStages = std::map<std::string, std::vector<RenderedStep>>;

struct Template {
  std::string Description;
  std::string Copyright;
  // Kept in name order, so that of several faulty stages the same one is
  // reported on every run.
  std::map<std::string, std::vector<Step>> Stages;

  // Renders every step of every stage against `ctx`. A step whose condition
  // is non-empty takes part only when the condition renders to something.
  // The first failure ends rendering; nothing is written or printed.
  Result<RenderedStages> Render(Context ctx) const;
};

}  // namespace talvex::templating
