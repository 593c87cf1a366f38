/*
 * Builds the shared kinds of Value and reads, tests and prints values of every kind. Lists and
 * records point at a span or RecordData inside an owner object, and the shared count keeps that
 * owner, and so the items, alive. A made list points at a MadeItems instead and carries a mark
 * byte that sends its accessors to the functions here, which hand out the source for one walk or
 * fill a kept vector. Printing recurses through nested values and asks Hidden about each record
 * field, which in turn may ask IsBlank.
 */
#include "templating/text/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace talvex::templating::text {

namespace {

// A list that holds its items itself.
struct OwnList {
  std::vector<Value> values;
  // Views the vector above and is what the Value points at, so the vector must not change once
  // this is set.
  std::span<const Value> items;
};

// A list made by its source. Its items are made whole, and kept, the
// first time they are wanted all at once or walked a second time.
// The list is immutable to the texts that hold it; what changes is only
// whether its items have been made, under the once flag and an atomic, so
// that executions sharing the list may walk it at the same time.
struct MadeItems {
  std::shared_ptr<const ItemSource> source;
  size_t size = 0;
  // Set by the first walk or by making the whole list; from then on walkMade returns null.
  mutable std::atomic<bool> walked{false};
  mutable std::once_flag once;
  mutable std::vector<Value> all;
};

// The cast is unchecked: p must come from a value that MadeList built.
const MadeItems& madeOf(const std::shared_ptr<const void>& p) { return *static_cast<const MadeItems*>(p.get()); }

}  // namespace

Value Value::MadeList(std::shared_ptr<const ItemSource> source) {
  auto made = std::make_shared<MadeItems>();
  made->size = source->size();
  made->source = std::move(source);
  Value v = shared(Kind::kList, std::move(made));
  // Without this mark AsList would read the MadeItems as a span.
  v.raw_[kSizeAt] = kMadeItems;
  return v;
}

std::span<const Value> Value::madeItems() const {
  // The mark byte alone leads here, and moving a value out resets its kind but not that byte, so
  // the kind is tested before the pointer is read.
  want(Kind::kList);
  const MadeItems& made = madeOf(shared());
  // Concurrent callers wait here until one of them has filled the vector. Later calls return the
  // same storage, so the span holds as long as the list does.
  std::call_once(made.once, [&] {
    made.all.reserve(made.size);
    for (size_t i = 0; i < made.size; ++i) made.all.push_back(made.source->Item(i));
    // The items are kept now, so a later walk should read them rather than make each one again.
    made.walked.store(true, std::memory_order_release);
  });
  return made.all;
}

size_t Value::madeSize() const { return madeOf(shared()).size; }

const ItemSource* Value::walkMade() const {
  const MadeItems& made = madeOf(shared());
  // The exchange lets exactly one caller see false, even when several executions start at once;
  // that one gets the source.
  if (made.walked.exchange(true, std::memory_order_acq_rel)) return nullptr;
  return made.source.get();
}

Value Value::List(std::vector<Value> items) {
  auto own = std::make_shared<OwnList>();
  own->values = std::move(items);
  // Taken after the move, so that the span views the vector's final storage.
  own->items = own->values;
  // Shares ownership of the whole OwnList but points at its span, the type that AsList casts to.
  return shared(Kind::kList, Shared(own, &own->items));
}

Value Value::Map(std::map<std::string, Value, std::less<>> entries) {
  return shared(Kind::kMap, std::make_shared<const std::map<std::string, Value, std::less<>>>(std::move(entries)));
}

Value Value::Record(std::string type_name, std::vector<std::pair<std::string, Value>> fields) {
  return Record(std::move(type_name), std::move(fields), {});
}

Value Value::Record(std::string type_name, std::vector<std::pair<std::string, Value>> fields,
                    std::vector<Shown> shown) {
  auto layout = std::make_shared<RecordLayout>();
  layout->type_name = std::move(type_name);
  layout->names.reserve(fields.size());
  std::vector<Value> values;
  values.reserve(fields.size());
  for (auto& [name, value] : fields) {
    layout->names.push_back(std::move(name));
    values.push_back(std::move(value));
  }
  // Gives each field an entry: {kNever} for three fields becomes kNever, kAlways, kAlways, and
  // surplus entries are dropped.
  shown.resize(fields.size(), Shown::kAlways);
  layout->shown = std::move(shown);
  return Record(std::move(layout), std::move(values));
}

namespace {

// A record that holds its values itself.
struct OwnRecord {
  std::vector<Value> values;
  RecordData data;
};

}  // namespace

// The caller must supply one value per layout name, in the same order; the counts are not compared
// here, and name(i) indexes the names by the position of a value.
Value Value::Record(std::shared_ptr<const RecordLayout> layout, std::vector<Value> values) {
  auto own = std::make_shared<OwnRecord>();
  own->values = std::move(values);
  own->data = RecordData{std::move(layout), own->values};
  return shared(Kind::kRecord, Shared(own, &own->data));
}

bool RecordData::Hidden(size_t i) const {
  // A layout passed in ready-made may have a shorter shown list; fields beyond it are printed.
  if (i >= layout->shown.size()) return false;
  switch (layout->shown[i]) {
    case Shown::kAlways: return false;
    case Shown::kWhenSet: return IsBlank(values[i]);
    case Shown::kNever: return true;
  }
  return false;
}

bool IsBlank(const Value& v) {
  // Only records differ from the opposite of IsTrue: {0, ""} is true yet blank, and so is a record
  // with no fields. A function is never blank.
  if (v.kind() != Value::Kind::kRecord) return !IsTrue(v);
  for (const Value& field : v.AsRecord().values)
    if (!IsBlank(field)) return false;
  return true;
}

Value Value::Func(FuncSignature signature,
                  std::function<bool(std::span<const Value> args, Value* result, std::string* error)> fn) {
  std::string type_name = "func(";
  for (size_t i = 0; i < signature.params.size(); ++i) {
    if (i > 0) type_name += ", ";
    // Parameters string and int, variadic, with result bool and can_fail, give "func(string,
    // ...int) (bool, error)".
    if (signature.variadic && i + 1 == signature.params.size()) type_name += "...";
    type_name += signature.params[i];
  }
  type_name += ") ";
  type_name += signature.can_fail ? "(" + signature.result + ", error)" : signature.result;
  return shared(Kind::kFunc,
                std::make_shared<const FuncData>(FuncData{std::move(signature), std::move(type_name), std::move(fn)}));
}

const Value* Value::Field(std::string_view name) const {
  if (kind() != Kind::kRecord) return nullptr;
  const RecordData& record = AsRecord();
  // A linear search in which the first of two equal names wins. The pointer leads into the
  // record's shared storage, so it must not outlive the last value holding that record.
  for (size_t i = 0; i < record.size(); ++i) {
    if (record.name(i) == name) return &record.values[i];
  }
  return nullptr;
}

std::string_view Value::TypeName() const {
  switch (kind()) {
    case Kind::kNil: return "<nil>";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kFloat: return "float64";
    case Kind::kString: return "string";
    case Kind::kList: return "[]interface {}";
    case Kind::kMap: return "map[string]interface {}";
    case Kind::kRecord: return AsRecord().type_name();
    case Kind::kFunc: return AsFunc().type_name;
  }
  return "?";
}

bool IsTrue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil: return false;
    case Value::Kind::kBool: return v.AsBool();
    case Value::Kind::kInt: return v.AsInt() != 0;
    // NaN compares unequal to 0 and so counts as true; -0.0 counts as false.
    case Value::Kind::kFloat: return v.AsFloat() != 0;
    case Value::Kind::kString: return !v.AsString().empty();
    // ListSize rather than AsList, so that testing a made list does not make its items.
    case Value::Kind::kList: return v.ListSize() != 0;
    case Value::Kind::kMap: return !v.AsMap().empty();
    case Value::Kind::kRecord:
    case Value::Kind::kFunc: return true;
  }
  return false;
}

void AppendShortestFloat(std::string* out, double f) {
  if (std::isnan(f)) {
    *out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    *out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest digits that read back as the same double, then placed the
  // way %g does with a switch to exponent form from 1e+06 or below 1e-04.
  char buf[64];
  // 1234.5 comes out as 1.2345e+03, which is split below into the digits 12345 and the exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exp = 0;
  // from_chars takes a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  bool neg = !mantissa.empty() && mantissa[0] == '-';
  if (neg) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (neg) out->push_back('-');
  if (exp < -4 || exp >= 6) {
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits, 1);
    }
    fmt::format_to(std::back_inserter(*out), "e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return;
  }
  // The number of digits before the decimal point; zero or less means the value is below 1.
  int dp = exp + 1;
  int nd = static_cast<int>(digits.size());
  if (dp <= 0) {
    out->append("0.");
    // 0.00123 has digits 123 and dp -2: two zeros go between the point and the digits.
    out->append(static_cast<size_t>(-dp), '0');
    out->append(digits);
  } else if (dp >= nd) {
    out->append(digits);
    // 100000 has the single digit 1 and dp 6, so five zeros are added.
    out->append(static_cast<size_t>(dp - nd), '0');
  } else {
    // 1234.5 has dp 4 and splits into 1234 and 5.
    out->append(digits, 0, static_cast<size_t>(dp));
    out->push_back('.');
    out->append(digits, static_cast<size_t>(dp));
  }
}

void AppendDefault(std::string* out, const Value& v, bool field_names) {
  switch (v.kind()) {
    case Value::Kind::kNil: *out += "<nil>"; return;
    case Value::Kind::kBool: *out += v.AsBool() ? "true" : "false"; return;
    case Value::Kind::kInt: fmt::format_to(std::back_inserter(*out), "{}", v.AsInt()); return;
    case Value::Kind::kFloat: AppendShortestFloat(out, v.AsFloat()); return;
    // Added without quotes, so a list of "a b" prints the same as a list of "a" and "b".
    case Value::Kind::kString: *out += v.AsString(); return;
    case Value::Kind::kList: {
      out->push_back('[');
      bool first = true;
      // Printing a made list makes all its items and keeps them.
      for (const Value& item : v.AsList()) {
        if (!first) out->push_back(' ');
        first = false;
        AppendDefault(out, item, field_names);
      }
      out->push_back(']');
      return;
    }
    case Value::Kind::kMap: {
      *out += "map[";
      bool first = true;
      for (const auto& [key, item] : v.AsMap()) {
        if (!first) out->push_back(' ');
        first = false;
        *out += key;
        out->push_back(':');
        AppendDefault(out, item, field_names);
      }
      out->push_back(']');
      return;
    }
    case Value::Kind::kRecord: {
      out->push_back('{');
      bool first = true;
      const RecordData& record = v.AsRecord();
      for (size_t i = 0; i < record.size(); ++i) {
        if (record.Hidden(i)) continue;
        const std::string& name = record.name(i);
        const Value& item = record.value(i);
        // Hidden fields are skipped before first is touched, so they leave no stray space.
        if (!first) out->push_back(' ');
        first = false;
        if (field_names) {
          *out += name;
          out->push_back(':');
        }
        AppendDefault(out, item, field_names);
      }
      out->push_back('}');
      return;
    }
    case Value::Kind::kFunc: *out += v.AsFunc().type_name; return;
  }
}

}  // namespace talvex::templating::text
