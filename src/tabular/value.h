// A small document value for machine-readable output: null, a boolean, an
// integer, a text, a list, or a map whose keys keep the order they were set
// in. Rows of a list command and whole records (node show, export) are built
// as values and written by the JSON and YAML writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvex::tabular {

class Value {
 public:
  enum class Kind { Null, Bool, Int, Text, List, Map };
  using Pairs = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // null

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Text(std::string s);
  static Value List(std::vector<Value> items = {});
  static Value Map(Pairs pairs = {});
  // A column that may be missing (NULL in the database): null when empty.
  static Value TextOrNull(const std::optional<std::string>& s);
  static Value IntOrNull(const std::optional<int64_t>& i);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsScalar() const { return kind_ != Kind::List && kind_ != Kind::Map; }

  bool AsBool() const { return bool_; }
  int64_t AsInt() const { return int_; }
  const std::string& AsText() const { return text_; }
  const std::vector<Value>& Items() const { return items_; }
  const Pairs& PairList() const { return pairs_; }

  // A list gains an item at its end.
  Value& Append(Value item);
  // A map's key gets a value: replaced in place when the key exists, else
  // added at the end, so the written order is the order keys were first set.
  Value& Set(std::string key, Value value);
  // The value of a map's key; nullptr when absent or not a map.
  const Value* Find(const std::string& key) const;

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  std::string text_;
  std::vector<Value> items_;
  Pairs pairs_;
};

}  // namespace talvex::tabular
