// The template language: a text with {{ }} actions, parsed once under a
// name and executed against data any number of times. The language is the
// familiar one of Go's text/template (fields, if/else/with/range, variables,
// pipelines, define/template/block, the usual functions); output is plain
// text and nothing is escaped.
//
//   auto t = Template::Parse("content", "host {{ .Node.Hostname }}\n");
//   if (!t.ok()) ...;                      // t.error().message()
//   std::string out;
//   if (Error err = t->Execute(context, &out)) ...;
//
// Failures read "template: NAME:LINE:COLUMN: reason", for example
//   template: content:3:14: unexpected "}" in operand
//   template: content:1:8: executing "content" at <.Node.Hostnme>: can't
//   evaluate field Hostnme in type templating.NodeInfo
// and the same place is handed back as a Position, so a caller that took the
// text out of a larger file can point into that file. A failure at the end
// of a text that ends with a line break (an unclosed block) is placed at the
// end of its last line, so that place is always inside the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "templating/text/exec.h"
#include "templating/text/position.h"
#include "templating/text/value.h"
#include "util/error.h"

namespace talvex::templating::text {

class Template {
 public:
  // Parses text under name (the name the messages show). On failure *where,
  // when given, receives the place of the fault.
  static Result<Template> Parse(std::string_view name, std::string_view text, Position* where = nullptr);
  // Parse without a copy of the text, for a caller whose text outlives the
  // template unchanged (a step of a loaded template file): a large text is
  // then held once.
  static Result<Template> ParseBorrowed(std::string_view name, std::string_view text,
                                        Position* where = nullptr);

  // Runs the text with data as its dot and appends the output to *out. On
  // failure *out holds the output up to the failing place and *where, when
  // given, receives that place. Safe to call from several threads at once.
  Error Execute(const Value& data, std::string* out, Position* where = nullptr) const;
  Error Execute(const Value& data, std::string* out, Position* where, const ExecLimits& limits) const;

  const std::string& name() const;

 private:
  struct Impl;
  static Result<Template> parse(std::string_view name, std::string_view text, bool copy, Position* where);
  explicit Template(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace talvex::templating::text
