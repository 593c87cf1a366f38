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
  std::string Path;  // rendered when the step has a foreach
  std::string Content;
  std::string Validate;  // rendered when the step has a foreach
  std::string Marker;
  size_t Number = 0;  // the step's place in its stage, from 1
};

// Stage name to the steps that passed their condition, in template order.
using RenderedStages = std::map<std::string, std::vector<RenderedStep>>;

}  // namespace talvex::templating
