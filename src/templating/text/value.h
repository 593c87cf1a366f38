// The dynamic values that template texts work on: the data handed to
// Execute, the literals of the language and the results of its functions.
// Lists, maps, records and functions are immutable and shared, so copying a
// Value is cheap whatever it holds.
#pragma once

#include <cstdint>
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

namespace talvex::templating::text {

struct RecordData;
struct RecordLayout;
struct FuncData;

// When a record's printed form shows a field. Fields added to a record
// later are kWhenSet, so that a record that leaves them blank prints as it
// did before they existed.
enum class Shown : unsigned char { kAlways, kWhenSet, kNever };
struct FuncSignature;

class Value {
 public:
  enum class Kind { kNil, kBool, kInt, kFloat, kString, kList, kMap, kRecord, kFunc };
  Value() = default;  // nil

  static Value Nil() { return Value(); }
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double f);
  static Value String(std::string&& s);
  static Value String(const std::string& s);
  static Value List(std::vector<Value> items);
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
  // A function that templates can only invoke through "call"; see FuncData.
  static Value Func(FuncSignature signature,
                    std::function<bool(std::span<const Value> args, Value* result, std::string* error)> fn);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_nil() const { return kind() == Kind::kNil; }

  // Each accessor requires the matching kind.
  bool AsBool() const { return std::get<bool>(data_); }
  int64_t AsInt() const { return std::get<int64_t>(data_); }
  double AsFloat() const { return std::get<double>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  const std::vector<Value>& AsList() const { return *std::get<ListPtr>(data_); }
  const std::map<std::string, Value, std::less<>>& AsMap() const { return *std::get<MapPtr>(data_); }
  const RecordData& AsRecord() const { return *std::get<RecordPtr>(data_); }
  const FuncData& AsFunc() const { return *std::get<FuncPtr>(data_); }

  // The record's field of that name, or null (also for other kinds).
  const Value* Field(std::string_view name) const;

  // The name used in messages: "string", "int", "float64", "bool",
  // "[]interface {}", "map[string]interface {}", "<nil>", a record's own
  // type name, or a function's signature ("func(int, int) int").
  std::string_view TypeName() const;

 private:
  using ListPtr = std::shared_ptr<const std::vector<Value>>;
  using MapPtr = std::shared_ptr<const std::map<std::string, Value, std::less<>>>;
  using RecordPtr = std::shared_ptr<const RecordData>;
  using FuncPtr = std::shared_ptr<const FuncData>;
  friend class RecordMaker;
  // The value of the alternative that x is, made in place.
  template <typename T>
  explicit Value(std::in_place_t, T&& x) : data_(std::forward<T>(x)) {}
  std::variant<std::monostate, bool, int64_t, double, std::string, ListPtr, MapPtr, RecordPtr, FuncPtr>
      data_;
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
  // One per name of the layout, held by the record itself or by the block
  // of a RecordMaker that it shares with others.
  std::span<const Value> values;

  const std::string& type_name() const { return layout->type_name; }
  size_t size() const { return values.size(); }
  const std::string& name(size_t i) const { return layout->names[i]; }
  const Value& value(size_t i) const { return values[i]; }
  // Whether the printed form leaves field i out.
  bool Hidden(size_t i) const;
};

// Makes many records of one layout whose values lie side by side in
// blocks: records of one type made by the thousand (a node per inventory
// entry) then cost no allocation each. A block lives as long as any of
// its records.
class RecordMaker {
 public:
  explicit RecordMaker(std::shared_ptr<const RecordLayout> layout);
  // A record of `values` (one per name of the layout), which are moved;
  // of any other number, a record that holds them itself.
  Value Make(std::span<Value> values);

  // A record whose values are made where the block keeps them, rather
  // than made elsewhere and moved there: Add(make) puts make()'s value in
  // the next field's place, Make() gives the record once there is one per
  // name. Values of a placement never made a record (given up, or left
  // short) are dropped with it. One placement of a maker at a time.
  struct Block;
  class Placement {
   public:
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    ~Placement();

    template <typename F>
    void Add(F&& make) {
      // make()'s result is made in the room itself.
      ::new (static_cast<void*>(room_ + count_)) Value(std::forward<F>(make)());
      ++count_;
      ++*made_;
    }
    std::span<const Value> values() const { return {room_, count_}; }
    Value Make();

   private:
    friend class RecordMaker;
    Placement(std::shared_ptr<Block> block, Value* room, size_t* made)
        : block_(std::move(block)), room_(room), made_(made) {}
    // The block itself rather than its maker, which may move meanwhile
    // (a vector of makers that grows while a record of one is made).
    std::shared_ptr<Block> block_;
    Value* room_;
    size_t* made_;  // the block's count of values made
    size_t count_ = 0;
    bool done_ = false;
  };
  Placement Place();

 private:
  // A block with room for one more record.
  Block& room();
  std::shared_ptr<const RecordLayout> layout_;
  std::shared_ptr<Block> block_;
};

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
