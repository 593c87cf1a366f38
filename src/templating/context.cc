#include "templating/context.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace talvex::templating {

namespace {

using text::Value;

template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;

// A described record becomes a record of its described fields, in their
// order; a field of any kind not listed here does not compile.
// Every record of type T shares one layout, made from its description once.
template <typename T>
const std::shared_ptr<const text::RecordLayout>& layoutOf() {
  static const std::shared_ptr<const text::RecordLayout> kLayout = [] {
    static constexpr auto kDescription = T::Description();
    auto layout = std::make_shared<text::RecordLayout>();
    layout->type_name = std::string(kDescription.type_name);
    std::apply(
        [&](const auto&... field) {
          ((layout->names.emplace_back(field.name), layout->shown.push_back(field.shown)), ...);
        },
        kDescription.fields);
    return std::shared_ptr<const text::RecordLayout>(std::move(layout));
  }();
  return kLayout;
}

// A described record becomes a record of its described fields, in their
// order; a field of any kind not listed here does not compile.
template <typename T>
Value toValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::Int(static_cast<int64_t>(v));
  } else if constexpr (kIsList<T>) {
    std::vector<Value> items;
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(toValue(item));
    return Value::List(std::move(items));
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    std::map<std::string, Value, std::less<>> entries;
    for (const auto& [key, value] : v) entries.emplace_hint(entries.end(), key, Value::String(value));
    return Value::Map(std::move(entries));
  } else {
    static constexpr auto kDescription = T::Description();
    std::vector<Value> values;
    values.reserve(std::tuple_size_v<decltype(kDescription.fields)>);
    std::apply([&](const auto&... field) { (values.push_back(toValue(v.*field.member)), ...); },
               kDescription.fields);
    return Value::Record(layoutOf<T>(), std::move(values));
  }
}

// The layout of a context with .Item added, made once from the context's.
const std::shared_ptr<const text::RecordLayout>& itemLayout() {
  static const std::shared_ptr<const text::RecordLayout> kLayout = [] {
    auto layout = std::make_shared<text::RecordLayout>(*layoutOf<Context>());
    layout->names.emplace_back("Item");
    layout->shown.push_back(text::Shown::kAlways);
    return std::shared_ptr<const text::RecordLayout>(std::move(layout));
  }();
  return kLayout;
}

}  // namespace

Value ContextValue(const Context& ctx) { return toValue(ctx); }

Value NodeValue(const NodeInfo& node) { return toValue(node); }

Value ClusterValue(const ClusterInfo& cluster) { return toValue(cluster); }

Value ContextOf(Value node, Value cluster) {
  // The whole conversion of an empty context, its node and cluster then
  // put in place: the layout stays the description's.
  static const Value kEmpty = toValue(Context{});
  const text::RecordData& empty = kEmpty.AsRecord();
  std::vector<Value> values = empty.values;
  for (size_t i = 0; i < values.size(); ++i) {
    if (empty.name(i) == "Node") values[i] = std::move(node);
    else if (empty.name(i) == "Cluster") values[i] = std::move(cluster);
  }
  return Value::Record(empty.layout, std::move(values));
}

Value WithItem(const Value& context, Value item) {
  const text::RecordData& record = context.AsRecord();
  std::vector<Value> values;
  values.reserve(record.size() + 1);
  values = record.values;
  values.push_back(std::move(item));
  if (record.layout == layoutOf<Context>()) return Value::Record(itemLayout(), std::move(values));
  auto layout = std::make_shared<text::RecordLayout>(*record.layout);
  layout->names.emplace_back("Item");
  layout->shown.resize(layout->names.size(), text::Shown::kAlways);
  return Value::Record(std::move(layout), std::move(values));
}

}  // namespace talvex::templating
