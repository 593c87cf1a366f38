/*
 * Builds, changes and compares document values. A factory sets the kind and the one member that
 * goes with it; the other members keep their defaults, which is why comparing can look at a single
 * member once the kinds agree.
 */
#include "tabular/value.h"

namespace talvex::tabular {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.int_ = i;
  return v;
}

Value Value::Text(std::string s) {
  Value v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(s);
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::List;
  v.items_ = std::move(items);
  return v;
}

Value Value::Map(Pairs pairs) {
  Value v;
  v.kind_ = Kind::Map;
  // Goes through Set, so a repeated key keeps its first place and its last value.
  for (auto& [key, value] : pairs) v.Set(std::move(key), std::move(value));
  return v;
}

Value Value::TextOrNull(const std::optional<std::string>& s) { return s ? Text(*s) : Value(); }

Value Value::IntOrNull(const std::optional<int64_t>& i) { return i ? Int(*i) : Value(); }

Value& Value::Append(Value item) {
  // Neither checks nor changes the kind: the caller must hold a list.
  items_.push_back(std::move(item));
  return *this;
}

Value& Value::Set(std::string key, Value value) {
  for (auto& [k, v] : pairs_) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  pairs_.emplace_back(std::move(key), std::move(value));
  return *this;
}

const Value* Value::Find(const std::string& key) const {
  for (const auto& [k, v] : pairs_)
    if (k == key) return &v;
  return nullptr;
}

bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return bool_ == o.bool_;
    case Kind::Int: return int_ == o.int_;
    case Kind::Text: return text_ == o.text_;
    case Kind::List: return items_ == o.items_;
    // Compares pairs in order, so the same keys set in another order are unequal.
    case Kind::Map: return pairs_ == o.pairs_;
  }
  return false;
}

}  // namespace talvex::tabular
