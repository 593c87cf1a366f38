#include "templating/text/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>

#include <fmt/format.h>

namespace talvex::templating::text {

namespace {

// A list that holds its items itself.
struct OwnList {
  std::vector<Value> values;
  std::span<const Value> items;
};

}  // namespace

Value Value::List(std::vector<Value> items) {
  auto own = std::make_shared<OwnList>();
  own->values = std::move(items);
  own->items = own->values;
  return shared(Kind::kList, Shared(own, &own->items));
}

ListMaker::Block::Block(size_t c) : capacity(c), values(std::allocator<Value>().allocate(c)) {}

ListMaker::Block::~Block() {
  std::destroy_n(values, used);
  std::allocator<Value>().deallocate(values, capacity);
}

ListMaker::Block& ListMaker::room(size_t count) {
  if (!block_ || block_->capacity - block_->used < count) {
    // Blocks grow with the items made so far, as RecordMaker's do.
    const size_t capacity = block_ ? std::min<size_t>(block_->capacity * 2, 16384) : 64;
    block_ = std::make_shared<Block>(std::max(capacity, count));
  }
  return *block_;
}

Value ListMaker::list(std::span<const Value> items) {
  block_->lists.push_back(items);
  return Value::shared(Value::Kind::kList, Value::Shared(block_, &block_->lists.back()));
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

Value Value::Record(std::shared_ptr<const RecordLayout> layout, std::vector<Value> values) {
  auto own = std::make_shared<OwnRecord>();
  own->values = std::move(values);
  own->data = RecordData{std::move(layout), own->values};
  return shared(Kind::kRecord, Shared(own, &own->data));
}

// Room for `capacity` records, taken in order and never moved.
struct RecordMaker::Block {
  std::shared_ptr<const RecordLayout> layout;
  size_t capacity = 0;  // records
  size_t width = 0;     // values per record
  // capacity * width places, the first `made` of them holding values.
  Value* values = nullptr;
  size_t made = 0;
  std::vector<RecordData> records;

  Block(std::shared_ptr<const RecordLayout> l, size_t c)
      : layout(std::move(l)),
        capacity(c),
        width(layout->names.size()),
        values(std::allocator<Value>().allocate(capacity * width)) {
    records.reserve(c);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    std::destroy_n(values, made);
    std::allocator<Value>().deallocate(values, capacity * width);
  }
};

RecordMaker::RecordMaker(std::shared_ptr<const RecordLayout> layout) : layout_(std::move(layout)) {}

RecordMaker::Block& RecordMaker::room() {
  if (!block_ || block_->records.size() == block_->capacity) {
    // Blocks grow with the count made so far, so a few records cost
    // little room and many few blocks.
    const size_t capacity = block_ ? std::min<size_t>(block_->capacity * 2, 4096) : 16;
    block_ = std::make_shared<Block>(layout_, capacity);
  }
  return *block_;
}

Value RecordMaker::Make(std::span<Value> values) {
  // A block has room for whole records only.
  if (values.size() != layout_->names.size())
    return Value::Record(layout_, std::vector<Value>(std::make_move_iterator(values.begin()),
                                                     std::make_move_iterator(values.end())));
  Placement place = Place();
  for (Value& v : values) place.Add([&] { return std::move(v); });
  return place.Make();
}

RecordMaker::Placement RecordMaker::Place() {
  Block& b = room();
  return Placement(block_, b.values + b.made, &b.made);
}

RecordMaker::Placement::~Placement() {
  if (done_) return;
  std::destroy_n(room_, count_);
  *made_ -= count_;
}

Value RecordMaker::Placement::Make() {
  Block& b = *block_;
  if (count_ != b.width) {
    std::vector<Value> own(std::make_move_iterator(room_), std::make_move_iterator(room_ + count_));
    return Value::Record(b.layout, std::move(own));
  }
  done_ = true;
  b.records.push_back(RecordData{b.layout, std::span<const Value>(room_, count_)});
  RecordData* record = &b.records.back();
  return Value::shared(Value::Kind::kRecord, Value::Shared(std::move(block_), record));
}

bool RecordData::Hidden(size_t i) const {
  if (i >= layout->shown.size()) return false;
  switch (layout->shown[i]) {
    case Shown::kAlways: return false;
    case Shown::kWhenSet: return IsBlank(values[i]);
    case Shown::kNever: return true;
  }
  return false;
}

bool IsBlank(const Value& v) {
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
    case Value::Kind::kFloat: return v.AsFloat() != 0;
    case Value::Kind::kString: return !v.AsString().empty();
    case Value::Kind::kList: return !v.AsList().empty();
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
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exp = 0;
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
  int dp = exp + 1;
  int nd = static_cast<int>(digits.size());
  if (dp <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-dp), '0');
    out->append(digits);
  } else if (dp >= nd) {
    out->append(digits);
    out->append(static_cast<size_t>(dp - nd), '0');
  } else {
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
    case Value::Kind::kString: *out += v.AsString(); return;
    case Value::Kind::kList: {
      out->push_back('[');
      bool first = true;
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
