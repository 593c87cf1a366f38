// The dynamic values that template texts work on: the data handed to
// Execute, the literals of the language and the results of its functions.
// Lists, maps and records are immutable and shared, so copying a Value is
// cheap whatever it holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace talvex::templating::text {

struct RecordData;

class Value {
 public:
  enum class Kind { kNil, kBool, kInt, kFloat, kString, kList, kMap, kRecord };
  Value() = default;  // nil

  static Value Nil() { return Value(); }
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double f);
  static Value String(std::string s);
  static Value List(std::vector<Value> items);
  static Value Map(std::map<std::string, Value, std::less<>> entries);
  // A record has named fields in a fixed order; asking it for a field it
  // does not have is an execution error. type_name appears in that error.
  static Value Record(std::string type_name, std::vector<std::pair<std::string, Value>> fields);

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

  // The record's field of that name, or null (also for other kinds).
  const Value* Field(std::string_view name) const;

  // The name used in messages: "string", "int", "float64", "bool",
  // "[]interface {}", "map[string]interface {}", "<nil>", or a record's own
  // type name.
  std::string_view TypeName() const;

 private:
  using ListPtr = std::shared_ptr<const std::vector<Value>>;
  using MapPtr = std::shared_ptr<const std::map<std::string, Value, std::less<>>>;
  using RecordPtr = std::shared_ptr<const RecordData>;
  std::variant<std::monostate, bool, int64_t, double, std::string, ListPtr, MapPtr, RecordPtr> data_;
};

struct RecordData {
  std::string type_name;
  std::vector<std::pair<std::string, Value>> fields;
};

// The truth of a value in "if", "with", "and", "or" and "not": false, 0,
// nil and empty texts, lists and maps are false; records are always true.
bool IsTrue(const Value& v);

// Appends the default text form (Go's %v): lists as [a b], maps as
// map[k:v] in key order, records as {v1 v2}, nil as <nil>; with
// field_names, records as {Name:v1 Other:v2}.
void AppendDefault(std::string* out, const Value& v, bool field_names = false);

// Appends the shortest decimal form of a double the way %v shows it:
// 1.5, 100000, 1e+06, 1.234567e+06, +Inf, NaN.
void AppendShortestFloat(std::string* out, double f);

}  // namespace talvex::templating::text
