#include "templating/context.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "templating/text/copy_bytes.h"

namespace talvex::templating {

namespace {

using text::Value;

template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;
template <typename T>
inline constexpr bool kIsTextMap = std::is_same_v<T, std::map<std::string, std::string>>;

// Every empty list, and every empty map, is one value shared by all that
// hold one: a cluster of many nodes has mostly such fields, and values
// never change.
const Value& emptyList() {
  static const Value kEmpty = Value::List({});
  return kEmpty;
}
const Value& emptyMap() {
  static const Value kEmpty = Value::Map({});
  return kEmpty;
}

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

template <typename Ref>
Value toValue(Ref&& v);

// Whether v's value would be blank (text::IsBlank), told from v itself:
// a record that is wholly blank is then never made to be thrown away.
template <typename T>
bool isZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || kIsList<T> || kIsTextMap<T>) {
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
  if constexpr (std::is_same_v<M, std::string> || std::is_integral_v<M> || kIsList<M> || kIsTextMap<M>)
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
// records of nothing but blank fields, are the values shared by all that
// hold one.
template <typename Ref>
Value toValue(Ref&& v) {
  using T = std::remove_cvref_t<Ref>;
  constexpr bool kMove = !std::is_lvalue_reference_v<Ref>;
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(std::forward<Ref>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::Int(static_cast<int64_t>(v));
  } else if constexpr (kIsList<T>) {
    if (v.empty()) return emptyList();
    std::vector<Value> items;
    items.reserve(v.size());
    for (auto& item : v) {
      if constexpr (kMove) items.push_back(toValue(std::move(item)));
      else items.push_back(toValue(item));
    }
    return Value::List(std::move(items));
  } else if constexpr (kIsTextMap<T>) {
    if (v.empty()) return emptyMap();
    std::map<std::string, Value, std::less<>> entries;
    for (auto& [key, value] : v) {
      if constexpr (kMove)
        entries.emplace_hint(entries.end(), key, Value::String(std::move(value)));
      else entries.emplace_hint(entries.end(), key, Value::String(value));
    }
    return Value::Map(std::move(entries));
  } else {
    // Blank fields are the zero values of their kinds, so every record of
    // T that has only blank fields is the same record.
    if (isZero(v)) return blankOf<T>();
    static constexpr auto kDescription = T::Description();
    constexpr size_t kFields = std::tuple_size_v<decltype(kDescription.fields)>;
    return Value::MakeRecord<kFields>(layoutOf<T>(), [&](auto put) {
      std::apply(
          [&](const auto&... field) {
            if constexpr (kMove) (put([&] { return toValue(std::move(v.*field.member)); }), ...);
            else (put([&] { return toValue(v.*field.member); }), ...);
          },
          kDescription.fields);
    });
  }
}

// The packed form of a value of a described record, field by field in
// the order of the description: a text as its length and bytes, a number
// as a zigzag varint, a list or a map as its count and items, a record as
// one byte saying whether it has a field set, then those fields. unpack
// makes the value that toValue makes of the record it was packed from.
//
// The bytes go straight into the chunks that keep them: a node is packed
// at the end of the last chunk and moved to a new one, whole, when it
// outgrows it.
class PackOut {
 public:
  PackOut(std::vector<std::unique_ptr<char[]>>& chunks, char* room, char* room_end)
      : chunks_(chunks), start_(room), at_(room), end_(room_end) {}
  // Room for n more bytes.
  [[gnu::always_inline]] void Ensure(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) [[unlikely]] grow(n);
  }
  void Byte(char c) {
    Ensure(1);
    *at_++ = c;
  }
  void Size(uint64_t n) {
    Ensure(10);
    // Through a local: a store through a char pointer could otherwise be
    // taken to change at_ itself.
    char* p = at_;
    while (n >= 0x80) {
      *p++ = static_cast<char>(n | 0x80);
      n >>= 7;
    }
    *p++ = static_cast<char>(n);
    at_ = p;
  }
  void Text(std::string_view s) {
    Size(s.size());
    Ensure(s.size());
    text::CopyBytes(at_, s.data(), s.size());
    at_ += s.size();
  }
  const char* start() const { return start_; }
  char* at() const { return at_; }
  char* end() const { return end_; }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    constexpr size_t kChunk = 64 * 1024;
    const size_t had = static_cast<size_t>(at_ - start_);
    const size_t size = std::max(kChunk, 2 * (had + n));
    char* chunk = chunks_.emplace_back(new char[size]).get();
    if (had > 0) std::memcpy(chunk, start_, had);
    start_ = chunk;
    at_ = chunk + had;
    end_ = chunk + size;
  }

  std::vector<std::unique_ptr<char[]>>& chunks_;
  char* start_;
  char* at_;
  char* end_;
};

uint64_t unpackSize(const char*& p) {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return n;
  }
}

std::string_view unpackText(const char*& p) {
  const size_t n = unpackSize(p);
  std::string_view s(p, n);
  p += n;
  return s;
}

template <typename T>
void pack(PackOut& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    out.Text(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.Byte(v ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    const auto u = static_cast<uint64_t>(v);
    out.Size((u << 1) ^ (v < 0 ? ~uint64_t{0} : 0));
  } else if constexpr (kIsList<T>) {
    out.Size(v.size());
    for (const auto& item : v) pack(out, item);
  } else if constexpr (kIsTextMap<T>) {
    out.Size(v.size());
    for (const auto& [key, value] : v) {
      out.Text(key);
      out.Text(value);
    }
  } else {
    const bool blank = isZero(v);
    out.Byte(blank ? 0 : 1);
    if (blank) return;
    static constexpr auto kDescription = T::Description();
    std::apply([&](const auto&... field) { (pack(out, v.*field.member), ...); }, kDescription.fields);
  }
}

template <typename T>
Value unpack(const char*& p) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(unpackText(p));
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(*p++ != 0);
  } else if constexpr (std::is_integral_v<T>) {
    const uint64_t z = unpackSize(p);
    return Value::Int(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
  } else if constexpr (kIsList<T>) {
    const size_t n = unpackSize(p);
    if (n == 0) return emptyList();
    std::vector<Value> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) items.push_back(unpack<typename T::value_type>(p));
    return Value::List(std::move(items));
  } else if constexpr (kIsTextMap<T>) {
    size_t n = unpackSize(p);
    if (n == 0) return emptyMap();
    std::map<std::string, Value, std::less<>> entries;
    while (n-- > 0) {
      std::string_view key = unpackText(p);
      entries.emplace_hint(entries.end(), key, Value::String(unpackText(p)));
    }
    return Value::Map(std::move(entries));
  } else {
    if (*p++ == 0) return blankOf<T>();
    static constexpr auto kDescription = T::Description();
    constexpr size_t kFields = std::tuple_size_v<decltype(kDescription.fields)>;
    return Value::MakeRecord<kFields>(layoutOf<T>(), [&](auto put) {
      // The fields in the order they were packed: a fold over the comma
      // goes from left to right.
      std::apply(
          [&](const auto&... field) {
            (put([&] { return unpack<std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>>(p); }), ...);
          },
          kDescription.fields);
    });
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

NodeList::NodeList() = default;

NodeList::~NodeList() = default;

void NodeList::Add(const NodeInfo& node) {
  PackOut out(chunks_, room_, room_end_);
  pack(out, node);
  starts_.push_back(out.start());
  room_ = out.at();
  room_end_ = out.end();
}

Value NodeList::Item(size_t i) const {
  const char* p = starts_[i];
  return unpack<NodeInfo>(p);
}

namespace {

// The host name is the first field packed, unless the node is blank.
static_assert(std::get<0>(NodeInfo::Description().fields).member == &NodeInfo::Hostname);

std::string_view hostnameAt(const char* p) {
  if (*p++ == 0) return {};
  return unpackText(p);
}

}  // namespace

std::string_view NodeList::Hostname(size_t i) const { return hostnameAt(starts_[i]); }

void NodeList::SortByHostname(const std::function<bool(std::string_view, std::string_view)>& less) {
  std::stable_sort(starts_.begin(), starts_.end(),
                   [&](const char* a, const char* b) { return less(hostnameAt(a), hostnameAt(b)); });
}

Value ClusterValue(const ClusterInfo& cluster, std::shared_ptr<const NodeList> nodes) {
  return WithField(toValue(cluster), "Nodes", Value::MadeList(std::move(nodes)));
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
