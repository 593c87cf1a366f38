// What rendering a template for one node gives. The operation itself is
// Template::Render (types.h), defined in render.cc beside the conversion of
// failures into places in the template file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace talvex::templating {

// A step after rendering: its own type and path, and its rendered content.
struct RenderedStep {
  std::string Type;
  std::string Path;
  std::string Content;
};

// Stage name to the steps that passed their condition, in template order.
using RenderedStages = std::map<std::string, std::vector<RenderedStep>>;

}  // namespace talvex::templating
