#include "templating/context.h"

#include <cstdint>
#include <map>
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
    constexpr size_t kCount = std::tuple_size_v<decltype(kDescription.fields)>;
    std::vector<std::pair<std::string, Value>> fields;
    std::vector<text::Shown> shown;
    fields.reserve(kCount);
    shown.reserve(kCount);
    std::apply(
        [&](const auto&... field) {
          ((fields.emplace_back(field.name, toValue(v.*field.member)), shown.push_back(field.shown)), ...);
        },
        kDescription.fields);
    return Value::Record(std::string(kDescription.type_name), std::move(fields), std::move(shown));
  }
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
  std::vector<std::pair<std::string, Value>> fields = empty.fields;
  for (auto& [name, value] : fields) {
    if (name == "Node") value = std::move(node);
    else if (name == "Cluster") value = std::move(cluster);
  }
  return Value::Record(empty.type_name, std::move(fields), empty.shown);
}

Value WithItem(const Value& context, Value item) {
  const text::RecordData& record = context.AsRecord();
  std::vector<std::pair<std::string, Value>> fields = record.fields;
  fields.emplace_back("Item", std::move(item));
  std::vector<text::Shown> shown = record.shown;
  shown.resize(fields.size(), text::Shown::kAlways);
  return Value::Record(record.type_name, std::move(fields), std::move(shown));
}

}  // namespace talvex::templating
