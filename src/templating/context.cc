#include "templating/context.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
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

// Where the records of a conversion of many are made: a maker per layout.
// Without one, each record holds its values itself.
class Makers {
 public:
  text::RecordMaker& Of(const std::shared_ptr<const text::RecordLayout>& layout) {
    for (auto& [l, maker] : makers_)
      if (l == layout.get()) return maker;
    return makers_.emplace_back(layout.get(), text::RecordMaker(layout)).second;
  }
  text::ListMaker& Lists() { return lists_; }

 private:
  std::vector<std::pair<const text::RecordLayout*, text::RecordMaker>> makers_;
  text::ListMaker lists_;
};

template <typename Ref>
Value toValue(Ref&& v, Makers* makers = nullptr);

// Whether v's value would be blank (text::IsBlank), told from v itself:
// a record that is wholly blank is then never made to be thrown away.
template <typename T>
bool isZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || kIsList<T> ||
                std::is_same_v<T, std::map<std::string, std::string>>) {
    return v.empty();
  } else if constexpr (std::is_integral_v<T>) {
    return v == 0;
  } else {
    static constexpr auto kDescription = T::Description();
    return std::apply([&](const auto&... field) { return (isZero(v.*field.member) && ...); },
                      kDescription.fields);
  }
}

template <typename T>
const Value& blankOf();

// The zero value of a field of type M: what IsBlank holds blank.
template <typename M>
Value zeroOf() {
  if constexpr (std::is_same_v<M, std::string> || std::is_integral_v<M> || kIsList<M> ||
                std::is_same_v<M, std::map<std::string, std::string>>)
    return toValue(M{});
  else return blankOf<M>();
}

// Blank fields are the zero values of their kinds, so every record of T
// that has only blank fields is the same record, made once.
template <typename T>
const Value& blankOf() {
  static const Value kBlank = [] {
    static constexpr auto kDescription = T::Description();
    std::vector<Value> values;
    std::apply(
        [&](const auto&... field) {
          (values.push_back(zeroOf<std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>>()), ...);
        },
        kDescription.fields);
    return Value::Record(layoutOf<T>(), std::move(values));
  }();
  return kBlank;
}

// A described record becomes a record of its described fields, in their
// order; a field of any kind not listed here does not compile. From an
// rvalue the texts are moved rather than copied. Empty lists and maps, and
// records of nothing but blank fields, are one value shared by all that
// hold them: a cluster of many nodes has mostly such fields, and values
// never change.
template <typename Ref>
Value toValue(Ref&& v, Makers* makers) {
  using T = std::remove_cvref_t<Ref>;
  constexpr bool kMove = !std::is_lvalue_reference_v<Ref>;
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(std::forward<Ref>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::Int(static_cast<int64_t>(v));
  } else if constexpr (kIsList<T>) {
    static const Value kEmpty = Value::List({});
    if (v.empty()) return kEmpty;
    if (makers) {
      return makers->Lists().Make(v.size(), [&](size_t i) {
        if constexpr (kMove) return toValue(std::move(v[i]), makers);
        else return toValue(v[i], makers);
      });
    }
    std::vector<Value> items;
    items.reserve(v.size());
    for (auto& item : v) {
      if constexpr (kMove) items.push_back(toValue(std::move(item), makers));
      else items.push_back(toValue(item, makers));
    }
    return Value::List(std::move(items));
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    static const Value kEmpty = Value::Map({});
    if (v.empty()) return kEmpty;
    std::map<std::string, Value, std::less<>> entries;
    for (auto& [key, value] : v) {
      if constexpr (kMove)
        entries.emplace_hint(entries.end(), key, Value::String(std::move(value)));
      else entries.emplace_hint(entries.end(), key, Value::String(value));
    }
    return Value::Map(std::move(entries));
  } else if (makers) {
    // Blank fields are the zero values of their kinds, so every record of
    // T that has only blank fields is the same record. Others are made
    // where the maker keeps them.
    if (isZero(v)) return blankOf<T>();
    static constexpr auto kDescription = T::Description();
    text::RecordMaker::Placement place = makers->Of(layoutOf<T>()).Place();
    std::apply(
        [&](const auto&... field) {
          if constexpr (kMove) (place.Add([&] { return toValue(std::move(v.*field.member), makers); }), ...);
          else (place.Add([&] { return toValue(v.*field.member, makers); }), ...);
        },
        kDescription.fields);
    return place.Make();
  } else {
    static constexpr auto kDescription = T::Description();
    using Values = std::array<Value, std::tuple_size_v<decltype(kDescription.fields)>>;
    // Each value made in its place, in the order of the fields.
    Values values = std::apply(
        [&](const auto&... field) {
          if constexpr (kMove) return Values{toValue(std::move(v.*field.member), makers)...};
          else return Values{toValue(v.*field.member, makers)...};
        },
        kDescription.fields);
    const auto own = [&] {
      return std::vector<Value>(std::make_move_iterator(values.begin()),
                                std::make_move_iterator(values.end()));
    };
    // Blank fields are the zero values of their kinds, so every record of
    // T that has only blank fields is the same record.
    if (std::all_of(values.begin(), values.end(),
                    [](const Value& f) { return text::IsBlank(f); }))
      return blankOf<T>();
    return Value::Record(layoutOf<T>(), own());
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

Value NodeValue(NodeInfo&& node) { return toValue(std::move(node)); }

Value ClusterValue(const ClusterInfo& cluster) { return toValue(cluster); }

struct NodeValues::Shared {
  Makers makers;
};

NodeValues::NodeValues() : shared_(std::make_unique<Shared>()) {}

NodeValues::~NodeValues() = default;

Value NodeValues::Add(NodeInfo&& node) { return toValue(std::move(node), &shared_->makers); }

Value NodeValues::Add(const NodeInfo& node) { return toValue(node, &shared_->makers); }

Value ClusterValue(const ClusterInfo& cluster, std::vector<Value> nodes) {
  return WithField(toValue(cluster), "Nodes", Value::List(std::move(nodes)));
}

Value WithField(const Value& record, std::string_view name, Value value) {
  const text::RecordData& r = record.AsRecord();
  std::vector<Value> values(r.values.begin(), r.values.end());
  for (size_t i = 0; i < values.size(); ++i)
    if (r.name(i) == name) values[i] = std::move(value);
  return Value::Record(r.layout, std::move(values));
}

Value ContextOf(Value node, Value cluster) {
  // The whole conversion of an empty context, its node and cluster then
  // put in place: the layout stays the description's.
  static const Value kEmpty = toValue(Context{});
  const text::RecordData& empty = kEmpty.AsRecord();
  std::vector<Value> values(empty.values.begin(), empty.values.end());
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
  values.assign(record.values.begin(), record.values.end());
  values.push_back(std::move(item));
  if (record.layout == layoutOf<Context>()) return Value::Record(itemLayout(), std::move(values));
  auto layout = std::make_shared<text::RecordLayout>(*record.layout);
  layout->names.emplace_back("Item");
  layout->shown.resize(layout->names.size(), text::Shown::kAlways);
  return Value::Record(std::move(layout), std::move(values));
}

}  // namespace talvex::templating
