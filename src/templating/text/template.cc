#include "templating/text/template.h"

#include <fmt/format.h>

#include "templating/text/parse.h"
#include "util/format.h"

namespace talvex::templating::text {

struct Template::Impl {
  Impl(std::string_view text, bool copy)
      : owned(copy ? std::string(text) : std::string()),
        source(copy ? std::string_view(owned) : text),
        trees(4096 + text.size()) {}
  std::string name;
  const std::string owned;        // the text, unless it is borrowed
  const std::string_view source;  // the trees' views point into it
  TreeSet trees;
};

namespace {

Error located(std::string_view name, std::string_view text, size_t offset, std::string_view message,
              Position* where) {
  // The end of a text that ends with a line break is shown at the end of its
  // last line: the line after the break is not the text's own (in a template
  // file it holds the next key), and a caller mapping the place into the
  // file must stay inside the text.
  if (offset >= text.size() && !text.empty() && text.back() == '\n') offset = text.size() - 1;
  Position p = PositionAt(text, offset);
  if (where) *where = p;
  return Errorf("template: {}:{}:{}: {}", name, p.line, p.column, message);
}

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view text, Position* where) {
  return parse(name, text, true, where);
}

Result<Template> Template::ParseBorrowed(std::string_view name, std::string_view text, Position* where) {
  return parse(name, text, false, where);
}

Result<Template> Template::parse(std::string_view name, std::string_view text, bool copy, Position* where) {
  auto impl = std::make_shared<Impl>(text, copy);
  impl->name = std::string(name);
  ParseFailure failure;
  if (!ParseTemplate(impl->name, impl->source, &impl->trees, &failure)) {
    return located(name, text, failure.pos, failure.message, where);
  }
  return Template(std::move(impl));
}

Error Template::Execute(const Value& data, std::string* out, Position* where) const {
  return Execute(data, out, where, ExecLimits{});
}

Error Template::Execute(const Value& data, std::string* out, Position* where, const ExecLimits& limits) const {
  const Tree& tree = impl_->trees.trees.find(impl_->name)->second;
  ExecFailure failure;
  if (!ExecuteTree(impl_->trees, impl_->source, tree, data, limits, out, &failure)) {
    return located(impl_->name, impl_->source, failure.pos, failure.message, where);
  }
  return Error();
}

const std::string& Template::name() const { return impl_->name; }

}  // namespace talvex::templating::text
