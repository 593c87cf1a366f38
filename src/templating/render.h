// What rendering a template for one node gives. The operation itself is
// Template::Render (types.h), defined in render.cc beside the conversion of
// failures into places in the template file, and beside Renderer, the same
// for many nodes in turn.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::templating {

struct Template;
namespace text {
class Value;
}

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

// Renders one template for node after node, as Template::Render does each
// time, failures included; each text of the steps is parsed once, when it
// is first rendered, instead of once per node. The template must outlive
// the renderer and stay as it is.
class Renderer {
 public:
  explicit Renderer(const Template& tmpl);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  Result<RenderedStages> Render(const text::Value& data);

  struct Parsed;  // render.cc's

 private:
  const Template& tmpl_;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace talvex::templating
