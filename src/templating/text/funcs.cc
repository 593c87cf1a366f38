#include "templating/text/funcs.h"

#include <fmt/format.h>

#include "templating/text/printf.h"
#include "util/format.h"

namespace talvex::templating::text {

namespace {

constexpr std::string_view kBadComparison = "incompatible types for comparison";
constexpr std::string_view kBadComparisonType = "invalid type for comparison";

// Lists, maps and functions have no equality, nor has a record that holds
// one of them at any depth.
bool Comparable(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kList:
    case Value::Kind::kMap:
    case Value::Kind::kFunc: return false;
    case Value::Kind::kRecord:
      for (const auto& [name, field] : v.AsRecord().fields) {
        if (!Comparable(field)) return false;
      }
      return true;
    default: return true;
  }
}

// Equality of two comparable values. A record's fields are typed only by
// what they hold, as interface fields are, so values of different kinds, and
// records of different types, are unequal rather than incomparable.
bool Equal(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNil: return true;
    case Value::Kind::kBool: return a.AsBool() == b.AsBool();
    case Value::Kind::kInt: return a.AsInt() == b.AsInt();
    case Value::Kind::kFloat: return a.AsFloat() == b.AsFloat();
    case Value::Kind::kString: return a.AsString() == b.AsString();
    case Value::Kind::kRecord: {
      const RecordData& ra = a.AsRecord();
      const RecordData& rb = b.AsRecord();
      if (ra.type_name != rb.type_name || ra.fields.size() != rb.fields.size()) return false;
      for (size_t i = 0; i < ra.fields.size(); ++i) {
        if (ra.fields[i].first != rb.fields[i].first || !Equal(ra.fields[i].second, rb.fields[i].second)) {
          return false;
        }
      }
      return true;
    }
    default: return false;
  }
}

// eq: true when arg1 equals any of the others. Values of different kinds
// cannot be compared, except that nil equals only nil. Two records compare
// field by field when neither holds a value without equality.
bool Eq(std::span<const Value> args, bool* result, std::string* error) {
  if (args.size() < 2) {
    *error = "missing argument for comparison";
    return false;
  }
  const Value& a = args[0];
  *result = false;
  for (const Value& b : args.subspan(1)) {
    bool equal = false;
    if (a.is_nil() || b.is_nil()) {
      equal = a.is_nil() && b.is_nil();
    } else if (a.kind() != b.kind()) {
      *error = kBadComparison;
      return false;
    } else {
      switch (a.kind()) {
        case Value::Kind::kBool: equal = a.AsBool() == b.AsBool(); break;
        case Value::Kind::kInt: equal = a.AsInt() == b.AsInt(); break;
        case Value::Kind::kFloat: equal = a.AsFloat() == b.AsFloat(); break;
        case Value::Kind::kString: equal = a.AsString() == b.AsString(); break;
        case Value::Kind::kRecord:
          if (!Comparable(a) || !Comparable(b)) {
            *error = fmt::format("non-comparable type {}", (Comparable(a) ? b : a).TypeName());
            return false;
          }
          equal = Equal(a, b);
          break;
        default: *error = fmt::format("non-comparable type {}", a.TypeName()); return false;
      }
    }
    if (equal) {
      *result = true;
      return true;
    }
  }
  return true;
}

// lt: ordered comparison of two numbers of one kind or two texts.
bool Lt(const Value& a, const Value& b, bool* result, std::string* error) {
  auto ordered = [](const Value& v) {
    return v.kind() == Value::Kind::kInt || v.kind() == Value::Kind::kFloat ||
           v.kind() == Value::Kind::kString;
  };
  if (!ordered(a) || !ordered(b)) {
    *error = kBadComparisonType;
    return false;
  }
  if (a.kind() != b.kind()) {
    *error = kBadComparison;
    return false;
  }
  switch (a.kind()) {
    case Value::Kind::kInt: *result = a.AsInt() < b.AsInt(); break;
    case Value::Kind::kFloat: *result = a.AsFloat() < b.AsFloat(); break;
    default: *result = a.AsString() < b.AsString(); break;
  }
  return true;
}

bool IndexOf(const Value& v, size_t len, int64_t* out, std::string* error) {
  if (v.kind() != Value::Kind::kInt) {
    *error = fmt::format("cannot index slice/array with type {}", v.TypeName());
    return false;
  }
  *out = v.AsInt();
  if (*out < 0 || static_cast<uint64_t>(*out) >= len) {
    *error = fmt::format("index out of range: {}", *out);
    return false;
  }
  return true;
}

bool Index(std::span<const Value> args, Value* result, std::string* error) {
  Value item = args[0];
  if (item.is_nil()) {
    *error = "index of untyped nil";
    return false;
  }
  for (const Value& index : args.subspan(1)) {
    int64_t i;
    switch (item.kind()) {
      case Value::Kind::kList: {
        if (!IndexOf(index, item.AsList().size(), &i, error)) return false;
        Value next = item.AsList()[static_cast<size_t>(i)];
        item = std::move(next);
        break;
      }
      case Value::Kind::kString:
        if (!IndexOf(index, item.AsString().size(), &i, error)) return false;
        item = Value::Int(static_cast<unsigned char>(item.AsString()[static_cast<size_t>(i)]));
        break;
      case Value::Kind::kMap: {
        if (index.kind() != Value::Kind::kString) {
          *error = fmt::format("value has type {}; should be string", index.TypeName());
          return false;
        }
        auto it = item.AsMap().find(index.AsString());
        Value next = it == item.AsMap().end() ? Value() : it->second;
        item = std::move(next);
        break;
      }
      case Value::Kind::kNil:
        *error = "index of nil pointer";
        return false;
      default:
        *error = fmt::format("can't index item of type {}", item.TypeName());
        return false;
    }
  }
  *result = std::move(item);
  return true;
}

bool Slice(std::span<const Value> args, Value* result, std::string* error) {
  const Value& item = args[0];
  std::span<const Value> indexes = args.subspan(1);
  if (indexes.size() > 3) {
    *error = fmt::format("too many slice indexes: {}", indexes.size());
    return false;
  }
  size_t len;
  size_t cap;
  if (item.kind() == Value::Kind::kString) {
    if (indexes.size() == 3) {
      *error = "cannot 3-index slice a string";
      return false;
    }
    len = cap = item.AsString().size();
  } else if (item.kind() == Value::Kind::kList) {
    len = cap = item.AsList().size();
  } else {
    *error = fmt::format("can't slice item of type {}", item.TypeName());
    return false;
  }
  int64_t idx[3] = {0, static_cast<int64_t>(len), static_cast<int64_t>(cap)};
  for (size_t k = 0; k < indexes.size(); ++k) {
    if (indexes[k].kind() != Value::Kind::kInt) {
      *error = fmt::format("cannot index slice/array with type {}", indexes[k].TypeName());
      return false;
    }
    idx[k] = indexes[k].AsInt();
    if (idx[k] < 0 || static_cast<uint64_t>(idx[k]) > cap) {
      *error = fmt::format("index out of range: {}", idx[k]);
      return false;
    }
  }
  if (idx[0] > idx[1]) {
    *error = fmt::format("invalid slice index: {} > {}", idx[0], idx[1]);
    return false;
  }
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    *error = fmt::format("invalid slice index: {} > {}", idx[1], idx[2]);
    return false;
  }
  auto from = static_cast<size_t>(idx[0]);
  auto to = static_cast<size_t>(idx[1]);
  if (item.kind() == Value::Kind::kString) {
    *result = Value::String(item.AsString().substr(from, to - from));
  } else {
    const auto& list = item.AsList();
    *result = Value::List(std::vector<Value>(list.begin() + static_cast<long>(from),
                                             list.begin() + static_cast<long>(to)));
  }
  return true;
}

// The text that html, js and urlquery escape: a single text as it is,
// otherwise the arguments printed together, nil as <no value>.
bool EscaperInput(std::span<const Value> args, size_t max_size, std::string* text) {
  if (args.size() == 1 && args[0].kind() == Value::Kind::kString) {
    *text = args[0].AsString();
    return true;
  }
  std::vector<Value> shown(args.begin(), args.end());
  for (Value& v : shown) {
    if (v.is_nil()) v = Value::String("<no value>");
  }
  return Sprint(text, shown, max_size);
}

bool JsPrintable(char32_t r) {
  if (r < 0xA0) return r >= 0x20 && r != 0x7F;
  return !(r == 0xAD || (r >= 0x200B && r <= 0x200F) || r == 0x2028 || r == 0x2029 ||
           (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x2064) || r == 0xFEFF ||
           (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE000 && r <= 0xF8FF));
}

// Whether v may be passed for a parameter of the type named param. Only a
// parameter that Go could give a nil value (interface, list, map, function)
// takes nil; no value is converted.
bool Assignable(const Value& v, std::string_view param, std::string* error) {
  if (v.is_nil()) {
    if (param == "interface {}" || param.starts_with("[]") || param.starts_with("map[") ||
        param.starts_with("func(")) {
      return true;
    }
    *error = fmt::format("value is nil; should be of type {}", param);
    return false;
  }
  if (param == "interface {}" || v.TypeName() == param) return true;
  *error = fmt::format("value has type {}; should be {}", v.TypeName(), param);
  return false;
}

}  // namespace

bool CallFunction(std::string_view name, std::span<const Value> args, Value* result, std::string* error) {
  const Value& fn = args[0];
  if (fn.is_nil()) {
    *error = "call of nil";
    return false;
  }
  if (fn.kind() != Value::Kind::kFunc) {
    *error = fmt::format("non-function {} of type {}", name, fn.TypeName());
    return false;
  }
  const FuncData& f = fn.AsFunc();
  const std::vector<std::string>& params = f.signature.params;
  const bool variadic = f.signature.variadic && !params.empty();
  std::span<const Value> given = args.subspan(1);
  if (variadic && given.size() < params.size() - 1) {
    *error = fmt::format("wrong number of args for {}: got {} want at least {}", name, given.size(),
                         params.size() - 1);
    return false;
  }
  if (!variadic && given.size() != params.size()) {
    *error = fmt::format("wrong number of args for {}: got {} want {}", name, given.size(), params.size());
    return false;
  }
  for (size_t i = 0; i < given.size(); ++i) {
    std::string why;
    if (!Assignable(given[i], i < params.size() ? params[i] : params.back(), &why)) {
      *error = fmt::format("arg {}: {}", i, why);
      return false;
    }
  }
  return f.fn(given, result, error);
}

std::string_view BuiltinName(Builtin f) {
  switch (f) {
    case Builtin::kAnd: return "and";
    case Builtin::kOr: return "or";
    case Builtin::kNot: return "not";
    case Builtin::kLen: return "len";
    case Builtin::kIndex: return "index";
    case Builtin::kSlice: return "slice";
    case Builtin::kPrint: return "print";
    case Builtin::kPrintf: return "printf";
    case Builtin::kPrintln: return "println";
    case Builtin::kHtml: return "html";
    case Builtin::kJs: return "js";
    case Builtin::kUrlquery: return "urlquery";
    case Builtin::kEq: return "eq";
    case Builtin::kNe: return "ne";
    case Builtin::kLt: return "lt";
    case Builtin::kLe: return "le";
    case Builtin::kGt: return "gt";
    case Builtin::kGe: return "ge";
    case Builtin::kCall: return "call";
  }
  return "?";
}

void BuiltinArity(Builtin f, int* min_args, int* max_args) {
  *max_args = -1;
  switch (f) {
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kIndex:
    case Builtin::kSlice:
    case Builtin::kPrintf:
    case Builtin::kEq:
    case Builtin::kCall: *min_args = 1; return;
    case Builtin::kNot:
    case Builtin::kLen: *min_args = *max_args = 1; return;
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe: *min_args = *max_args = 2; return;
    case Builtin::kPrint:
    case Builtin::kPrintln:
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: *min_args = 0; return;
  }
}

void HtmlEscape(std::string* out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': *out += "&#34;"; break;
      case '\'': *out += "&#39;"; break;
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '\0': *out += "\uFFFD"; break;
      default: out->push_back(c); break;
    }
  }
}

void JsEscape(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': *out += "\\\\"; break;
        case '\'': *out += "\\'"; break;
        case '"': *out += "\\\""; break;
        case '<': *out += "\\u003C"; break;
        case '>': *out += "\\u003E"; break;
        case '&': *out += "\\u0026"; break;
        case '=': *out += "\\u003D"; break;
        default:
          if (c < ' ') {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
          } else {
            out->push_back(static_cast<char>(c));
          }
          break;
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t r = util::DecodeRune(s, i, &len);
    if (r == 0xFFFD && len == 1) {
      out->push_back(s[i]);  // an invalid byte stays as it is
    } else if (JsPrintable(r)) {
      out->append(s.substr(i, len));
    } else {
      fmt::format_to(std::back_inserter(*out), "\\u{:04X}", static_cast<unsigned>(r));
    }
    i += len;
  }
}

void QueryEscape(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out->push_back(ch);
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

bool CallBuiltin(Builtin f, std::span<const Value> args, size_t max_size, Value* result,
                 std::string* error) {
  constexpr std::string_view kTooLarge = "result is too large";
  switch (f) {
    case Builtin::kNot: *result = Value::Bool(!IsTrue(args[0])); return true;
    case Builtin::kLen: {
      const Value& v = args[0];
      switch (v.kind()) {
        case Value::Kind::kString: *result = Value::Int(static_cast<int64_t>(v.AsString().size())); return true;
        case Value::Kind::kList: *result = Value::Int(static_cast<int64_t>(v.AsList().size())); return true;
        case Value::Kind::kMap: *result = Value::Int(static_cast<int64_t>(v.AsMap().size())); return true;
        case Value::Kind::kNil: *error = "len of nil pointer"; return false;
        default: *error = fmt::format("len of type {}", v.TypeName()); return false;
      }
    }
    case Builtin::kIndex: return Index(args, result, error);
    case Builtin::kSlice: return Slice(args, result, error);
    case Builtin::kPrint:
    case Builtin::kPrintln:
    case Builtin::kPrintf: {
      std::string s;
      bool ok;
      if (f == Builtin::kPrint) {
        ok = Sprint(&s, args, max_size);
      } else if (f == Builtin::kPrintln) {
        ok = Sprintln(&s, args, max_size);
      } else {
        if (args[0].kind() != Value::Kind::kString) {
          *error = fmt::format("wrong type for value; expected string; got {}", args[0].TypeName());
          return false;
        }
        ok = Sprintf(&s, args[0].AsString(), args.subspan(1), max_size);
      }
      if (!ok) {
        *error = kTooLarge;
        return false;
      }
      *result = Value::String(std::move(s));
      return true;
    }
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      std::string text;
      if (!EscaperInput(args, max_size, &text)) {
        *error = kTooLarge;
        return false;
      }
      std::string s;
      s.reserve(text.size());
      if (f == Builtin::kHtml) {
        HtmlEscape(&s, text);
      } else if (f == Builtin::kJs) {
        JsEscape(&s, text);
      } else {
        QueryEscape(&s, text);
      }
      if (s.size() > max_size) {
        *error = kTooLarge;
        return false;
      }
      *result = Value::String(std::move(s));
      return true;
    }
    case Builtin::kEq:
    case Builtin::kNe: {
      bool eq;
      if (!Eq(args, &eq, error)) return false;
      *result = Value::Bool(f == Builtin::kEq ? eq : !eq);
      return true;
    }
    case Builtin::kLt:
    case Builtin::kGe: {
      bool lt;
      if (!Lt(args[0], args[1], &lt, error)) return false;
      *result = Value::Bool(f == Builtin::kLt ? lt : !lt);
      return true;
    }
    case Builtin::kGt:
    case Builtin::kLe: {
      bool gt;
      if (!Lt(args[1], args[0], &gt, error)) return false;
      *result = Value::Bool(f == Builtin::kGt ? gt : !gt);
      return true;
    }
    case Builtin::kAnd:
    case Builtin::kOr: break;  // lazy: the executor evaluates them itself
    case Builtin::kCall: break;  // needs the callee's name: CallFunction
  }
  *error = "internal error: function not callable with values";
  return false;
}

}  // namespace talvex::templating::text
