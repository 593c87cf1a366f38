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
    std::vector<std::pair<std::string, Value>> fields;
    fields.reserve(std::tuple_size_v<decltype(kDescription.fields)>);
    std::apply(
        [&](const auto&... field) { (fields.emplace_back(field.name, toValue(v.*field.member)), ...); },
        kDescription.fields);
    return Value::Record(std::string(kDescription.type_name), std::move(fields));
  }
}

}  // namespace

Value ContextValue(const Context& ctx) { return toValue(ctx); }

}  // namespace talvex::templating
