// The dynamic values that template texts work on: the data handed to
// Execute, the literals of the language and the results of its functions.
// Lists, maps, records, functions and long texts are immutable and shared,
// so copying a Value is cheap whatever it holds.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "templating/text/copy_bytes.h"

namespace talvex::templating::text {

struct RecordData;
struct RecordLayout;
struct FuncData;
class ItemSource;

// When a record's printed form shows a field. Fields added to a record
// later are kWhenSet, so that a record that leaves them blank prints as it
// did before they existed.
enum class Shown : unsigned char { kAlways, kWhenSet, kNever };
struct FuncSignature;

class Value {
 public:
  enum class Kind : unsigned char { kNil, kBool, kInt, kFloat, kString, kList, kMap, kRecord, kFunc };
  Value() noexcept = default;  // nil
  Value(const Value& other) noexcept { copyFrom(other); }
  Value(Value&& other) noexcept { takeFrom(other); }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      takeFrom(other);
    }
    return *this;
  }
  ~Value() { release(); }

  // Inline: the inventory's values are made by the hundred thousand.
  static Value Nil() { return Value(); }
  static Value Bool(bool b) { return scalar(Kind::kBool, b); }
  static Value Int(int64_t i) { return scalar(Kind::kInt, i); }
  static Value Float(double f) { return scalar(Kind::kFloat, f); }
  // A text: a short one is held in the value itself, a longer one shared.
  [[gnu::always_inline]] static Value String(std::string_view s) {
    if (s.size() > kShortText) [[unlikely]] return longString(s);
    Value v(Kind::kString);
    CopyFewBytes(v.raw_, s.data(), s.size());
    v.raw_[kSizeAt] = static_cast<unsigned char>(s.size());
    return v;
  }
  static Value String(std::string&& s) {
    if (s.size() > kShortText) return longString(std::move(s));
    return String(std::string_view(s));
  }
  static Value String(const std::string& s) { return String(std::string_view(s)); }
  static Value String(const char* s) { return String(std::string_view(s)); }
  static Value List(std::vector<Value> items);
  // A list whose items `source` makes as they are used (see ItemSource).
  static Value MadeList(std::shared_ptr<const ItemSource> source);
  static Value Map(std::map<std::string, Value, std::less<>> entries);
  // A record has named fields in a fixed order; asking it for a field it
  // does not have is an execution error. type_name appears in that error.
  static Value Record(std::string type_name, std::vector<std::pair<std::string, Value>> fields);
  // The same with shown[i] saying when the printed form (AppendDefault,
  // %v) shows fields[i]; missing entries are kAlways. Hidden fields are
  // fields all the same: texts address them as any other.
  static Value Record(std::string type_name, std::vector<std::pair<std::string, Value>> fields,
                      std::vector<Shown> shown);
  // A record of a layout shared with others of its type: values[i] is the
  // field layout->names[i]. Many records of one type (a node per inventory
  // entry) then hold their values and nothing else.
  static Value Record(std::shared_ptr<const RecordLayout> layout, std::vector<Value> values);
  // The same for a record type whose number of fields is known where it is
  // made: the record and its values take one allocation. fill(put) calls
  // put(make) once per field in order, and make() gives the field's value,
  // made where the record keeps it.
  template <size_t N, typename Fill>
  static Value MakeRecord(std::shared_ptr<const RecordLayout> layout, Fill&& fill);
  // A function that templates can only invoke through "call"; see FuncData.
  static Value Func(FuncSignature signature,
                    std::function<bool(std::span<const Value> args, Value* result, std::string* error)> fn);

  Kind kind() const { return static_cast<Kind>(raw_[kKindAt]); }
  bool is_nil() const { return kind() == Kind::kNil; }

  // Each accessor requires the matching kind (std::bad_variant_access
  // otherwise). A text's view lasts as long as the value, and stays where
  // it is only while the value does not move.
  bool AsBool() const { return want(Kind::kBool), read<bool>(); }
  int64_t AsInt() const { return want(Kind::kInt), read<int64_t>(); }
  double AsFloat() const { return want(Kind::kFloat), read<double>(); }
  std::string_view AsString() const {
    want(Kind::kString);
    if (isShared()) return *static_cast<const std::string*>(shared().get());
    return std::string_view(reinterpret_cast<const char*>(raw_), raw_[kSizeAt]);
  }
  // A list's items, where the list keeps them. A made list (MadeList)
  // makes and keeps all its items at the first call.
  std::span<const Value> AsList() const {
    if (raw_[kSizeAt] == kMadeItems) [[unlikely]] return madeItems();
    return *target<std::span<const Value>>(Kind::kList);
  }
  // A list's length, which a made list knows without making its items.
  size_t ListSize() const {
    if (raw_[kSizeAt] == kMadeItems) [[unlikely]] return madeSize();
    return AsList().size();
  }
  // Where a range takes the items of a made list one by one, each made for
  // its turn and dropped after it, so that a walk over every node of a
  // large cluster holds one node at a time. Null for every other value,
  // and for a made list already walked once or made whole: a list walked
  // again is made whole once rather than item by item on every walk.
  const ItemSource* WalkMade() const {
    if (raw_[kSizeAt] != kMadeItems) return nullptr;
    return walkMade();
  }
  const std::map<std::string, Value, std::less<>>& AsMap() const {
    return *target<std::map<std::string, Value, std::less<>>>(Kind::kMap);
  }
  const RecordData& AsRecord() const { return *target<RecordData>(Kind::kRecord); }
  const FuncData& AsFunc() const { return *target<FuncData>(Kind::kFunc); }

  // The record's field of that name, or null (also for other kinds).
  const Value* Field(std::string_view name) const;

  // The name used in messages: "string", "int", "float64", "bool",
  // "[]interface {}", "map[string]interface {}", "<nil>", a record's own
  // type name, or a function's signature ("func(int, int) int").
  std::string_view TypeName() const;

 private:
  // 24 bytes whatever the value: a text of up to kShortText bytes in the
  // value itself, anything larger shared (one pointer with its count), so
  // that the records of a whole cluster take little room and copying a
  // value is a copy of its bytes or a count taken.
  using Shared = std::shared_ptr<const void>;
  static constexpr size_t kShortText = 22;
  static constexpr size_t kSizeAt = 22;  // raw_[kSizeAt]: a short text's size,
  static constexpr unsigned char kSharedText = 0xff;  // or this: the text is shared
  static constexpr unsigned char kMadeItems = 0xfe;   // or, set by MadeList alone: a made list
  static constexpr size_t kKindAt = 23;

  explicit Value(Kind kind) { raw_[kKindAt] = static_cast<unsigned char>(kind); }
  template <typename T>
  static Value scalar(Kind kind, T x) {
    Value v(kind);
    std::memcpy(v.raw_, &x, sizeof x);
    return v;
  }
  template <typename T>
  T read() const {
    T x;
    std::memcpy(&x, raw_, sizeof x);
    return x;
  }
  static Value shared(Kind kind, Shared p) {
    Value v(kind);
    ::new (static_cast<void*>(v.raw_)) Shared(std::move(p));
    if (kind == Kind::kString) v.raw_[kSizeAt] = kSharedText;
    return v;
  }
  static Value longString(std::string&& s) {
    return shared(Kind::kString, std::make_shared<const std::string>(std::move(s)));
  }
  [[gnu::noinline]] static Value longString(std::string_view s) { return longString(std::string(s)); }
  bool isShared() const {
    return kind() >= Kind::kList || (kind() == Kind::kString && raw_[kSizeAt] == kSharedText);
  }
  const Shared& shared() const { return *std::launder(reinterpret_cast<const Shared*>(raw_)); }
  void want(Kind k) const {
    if (kind() != k) [[unlikely]] throw std::bad_variant_access();
  }
  template <typename T>
  const T* target(Kind k) const {
    want(k);
    return static_cast<const T*>(shared().get());
  }
  // The pointer's bytes are moved as bytes: a shared_ptr holds nothing
  // that knows where it lives.
  void copyFrom(const Value& other) {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    if (other.isShared()) ::new (static_cast<void*>(raw_)) Shared(other.shared());
  }
  void takeFrom(Value& other) {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[kKindAt] = static_cast<unsigned char>(Kind::kNil);
  }
  void release() {
    if (isShared()) std::launder(reinterpret_cast<Shared*>(raw_))->~Shared();
    raw_[kKindAt] = static_cast<unsigned char>(Kind::kNil);
  }

  std::span<const Value> madeItems() const;
  size_t madeSize() const;
  const ItemSource* walkMade() const;

  alignas(Shared) unsigned char raw_[24] = {};
};
static_assert(sizeof(Value) == 24);

// The items of a list made as they are used (Value::MadeList) rather than
// all held at once: a list of every node of a large cluster, which a text
// mostly walks once from the first to the last. The items must be the same
// whenever they are made, and Item may be called from several executions
// at once.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual size_t size() const = 0;
  // Item i (i < size()), made afresh.
  virtual Value Item(size_t i) const = 0;
};

// What the records of one type share: their type name, and their fields'
// names and printing in order.
struct RecordLayout {
  std::string type_name;
  std::vector<std::string> names;
  std::vector<Shown> shown;  // one per name
};

struct RecordData {
  std::shared_ptr<const RecordLayout> layout;
  // One per name of the layout, held by the record itself.
  std::span<const Value> values;

  const std::string& type_name() const { return layout->type_name; }
  size_t size() const { return values.size(); }
  const std::string& name(size_t i) const { return layout->names[i]; }
  const Value& value(size_t i) const { return values[i]; }
  // Whether the printed form leaves field i out.
  bool Hidden(size_t i) const;
};

namespace detail {
// A record and its N values in one piece; the values are made in place
// one after the other, and only those made are destroyed.
template <size_t N>
struct FixedRecord {
  FixedRecord() = default;
  FixedRecord(const FixedRecord&) = delete;
  FixedRecord& operator=(const FixedRecord&) = delete;
  ~FixedRecord() { std::destroy_n(values(), made); }
  Value* values() { return std::launder(reinterpret_cast<Value*>(room)); }

  alignas(Value) unsigned char room[N * sizeof(Value)];
  size_t made = 0;
  RecordData data;
};
}  // namespace detail

template <size_t N, typename Fill>
Value Value::MakeRecord(std::shared_ptr<const RecordLayout> layout, Fill&& fill) {
  auto own = std::make_shared<detail::FixedRecord<N>>();
  detail::FixedRecord<N>& r = *own;
  fill([&r](auto&& make) {
    ::new (static_cast<void*>(r.room + r.made * sizeof(Value))) Value(make());
    ++r.made;
  });
  assert(r.made == N);
  r.data = RecordData{std::move(layout), std::span<const Value>(r.values(), N)};
  return shared(Kind::kRecord, Shared(std::move(own), &r.data));
}

// What a function takes and gives, by the type names of TypeName. A
// parameter "interface {}" takes any value; with variadic the last
// parameter takes any number of arguments. can_fail adds a second result of
// type error: such a function reports failure instead of a value.
struct FuncSignature {
  std::vector<std::string> params;
  bool variadic = false;
  std::string result = "interface {}";
  bool can_fail = false;
};

// The arguments reach fn already checked against the signature, so fn
// looks only at their values. It fails by returning false with the reason
// in *error, which a signature that can_fail announces.
struct FuncData {
  FuncSignature signature;
  std::string type_name;  // built from the signature
  std::function<bool(std::span<const Value> args, Value* result, std::string* error)> fn;
};

// The truth of a value in "if", "with", "and", "or" and "not": false, 0,
// nil and empty texts, lists and maps are false; records and functions are
// always true.
bool IsTrue(const Value& v);

// Holds nothing: false, 0, nil, an empty text, list or map, or a record
// whose fields are all blank.
bool IsBlank(const Value& v);

// Appends the default text form (Go's %v): lists as [a b], maps as
// map[k:v] in key order, records as {v1 v2}, nil as <nil>; with
// field_names, records as {Name:v1 Other:v2}. A function shows as its
// signature, not as an address, so that output is the same on every run.
void AppendDefault(std::string* out, const Value& v, bool field_names = false);

// Appends the shortest decimal form of a double the way %v shows it:
// 1.5, 100000, 1e+06, 1.234567e+06, +Inf, NaN.
void AppendShortestFloat(std::string* out, double f);

}  // namespace talvex::templating::text
