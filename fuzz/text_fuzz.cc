// libFuzzer target for the template language: every input is parsed as a
// template text and, when it parses, executed against a fixed context. A
// failure must come back as an error value carrying its place; anything
// else (a crash, a hang, a sanitizer report, a malformed message) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "templating/text/template.h"

using talvex::templating::text::ExecLimits;
using talvex::templating::text::Position;
using talvex::templating::text::Template;
using talvex::templating::text::Value;

namespace {

// Records made as a range comes to them; their long texts live apart from
// the values, so a value used after its record is gone is reported.
class MadeItems final : public talvex::templating::text::ItemSource {
 public:
  size_t size() const override { return 3; }
  Value Item(size_t i) const override {
    return Value::Record("Made", {{"Name", Value::String(std::string(30, 'a' + static_cast<char>(i)))},
                                  {"N", Value::Int(static_cast<int64_t>(i))}});
  }
};

// The context of one input: the node and the cluster are made once; a
// made list is new for each input, so that each walks it as a first walk
// does.
Value fixedContext() {
  auto s = [](const char* v) { return Value::String(v); };
  static const Value node = Value::Record("templating.NodeInfo", {{"Hostname", s("node7")},
                                                                  {"OldHostname", s("node3")},
                                                                  {"Domain", s("cluster.local")},
                                                                  {"IP", s("10.0.0.7")}});
  static const Value cluster = Value::Record("templating.ClusterInfo", {{"Name", s("default")},
                                                                        {"Domain", s("cluster.local")},
                                                                        {"AdminEmail", s("root@head")},
                                                                        {"TimeZone", s("")}});
  // Values of the other kinds, so that range, index and slice meet them too.
  static const Value list = Value::List({Value::Int(1), s("a"), Value::Float(2.5), Value()});
  Value extra = Value::Map({{"list", list},
                            {"made", Value::MadeList(std::make_shared<MadeItems>())},
                            {"n", Value::Int(3)},
                            {"t", Value::Bool(true)}});
  return Value::Record("templating.Context", {{"Node", node}, {"Cluster", cluster}, {"X", extra}});
}

void check(const talvex::Error& err, const Position& where, size_t size) {
  if (!err) return;
  // Every failure names the text and a place inside it.
  if (err.message().rfind("template: content:", 0) != 0) abort();
  if (where.line < 1 || where.column < 1 || where.offset > size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Value context = fixedContext();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Position where;
  auto t = Template::Parse("content", text, &where);
  if (!t.ok()) {
    check(t.error(), where, size);
    return 0;
  }
  ExecLimits limits;
  limits.max_steps = 200000;
  limits.max_output = 1 << 20;
  std::string out;
  check(t->Execute(context, &out, &where, limits), where, size);
  return 0;
}
