#include "templating/text/funcs.h"

#include <arpa/inet.h>

#include <unordered_map>

#include <fmt/format.h>

#include "hostlist/compress.h"
#include "templating/text/printf.h"
#include "util/format.h"

namespace talvex::templating::text {

namespace {

constexpr std::string_view kBadComparison = "incompatible types for comparison";
constexpr std::string_view kBadComparisonType = "invalid type for comparison";

// Lists, maps and functions have no equality, nor has a record that holds
// one of them at any depth.
bool comparable(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kList:
    case Value::Kind::kMap:
    case Value::Kind::kFunc: return false;
    case Value::Kind::kRecord:
      for (const Value& field : v.AsRecord().values) {
        if (!comparable(field)) return false;
      }
      return true;
    default: return true;
  }
}

// Equality of two comparable values. A record's fields are typed only by
// what they hold, as interface fields are, so values of different kinds, and
// records of different types, are unequal rather than incomparable.
bool equal(const Value& a, const Value& b) {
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
      if (ra.type_name() != rb.type_name() || ra.size() != rb.size()) return false;
      for (size_t i = 0; i < ra.size(); ++i) {
        if (ra.name(i) != rb.name(i) || !equal(ra.value(i), rb.value(i))) {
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
bool eq(std::span<const Value* const> args, bool* result, std::string* error) {
  if (args.size() < 2) {
    *error = "missing argument for comparison";
    return false;
  }
  const Value& a = *args[0];
  *result = false;
  for (const Value* other : args.subspan(1)) {
    const Value& b = *other;
    bool same = false;
    if (a.is_nil() || b.is_nil()) {
      same = a.is_nil() && b.is_nil();
    } else if (a.kind() != b.kind()) {
      *error = kBadComparison;
      return false;
    } else {
      switch (a.kind()) {
        case Value::Kind::kBool: same = a.AsBool() == b.AsBool(); break;
        case Value::Kind::kInt: same = a.AsInt() == b.AsInt(); break;
        case Value::Kind::kFloat: same = a.AsFloat() == b.AsFloat(); break;
        case Value::Kind::kString: same = a.AsString() == b.AsString(); break;
        case Value::Kind::kRecord:
          if (!comparable(a) || !comparable(b)) {
            *error = fmt::format("non-comparable type {}", (comparable(a) ? b : a).TypeName());
            return false;
          }
          same = equal(a, b);
          break;
        default: *error = fmt::format("non-comparable type {}", a.TypeName()); return false;
      }
    }
    if (same) {
      *result = true;
      return true;
    }
  }
  return true;
}

// lt: ordered comparison of two numbers of one kind or two texts.
bool lt(const Value& a, const Value& b, bool* result, std::string* error) {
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

bool indexOf(const Value& v, size_t len, int64_t* out, std::string* error) {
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

bool index(std::span<const Value> args, Value* result, std::string* error) {
  Value item = args[0];
  if (item.is_nil()) {
    *error = "index of untyped nil";
    return false;
  }
  for (const Value& index : args.subspan(1)) {
    int64_t i;
    switch (item.kind()) {
      case Value::Kind::kList: {
        if (!indexOf(index, item.AsList().size(), &i, error)) return false;
        Value next = item.AsList()[static_cast<size_t>(i)];
        item = std::move(next);
        break;
      }
      case Value::Kind::kString:
        if (!indexOf(index, item.AsString().size(), &i, error)) return false;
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

bool slice(std::span<const Value> args, Value* result, std::string* error) {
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
bool escaperInput(std::span<const Value> args, size_t max_size, std::string* text) {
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

bool jsPrintable(char32_t r) {
  if (r < 0xA0) return r >= 0x20 && r != 0x7F;
  return !(r == 0xAD || (r >= 0x200B && r <= 0x200F) || r == 0x2028 || r == 0x2029 ||
           (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x2064) || r == 0xFEFF ||
           (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE000 && r <= 0xF8FF));
}

// Whether v may be passed for a parameter of the type named param. Only a
// parameter that Go could give a nil value (interface, list, map, function)
// takes nil; no value is converted.
bool assignable(const Value& v, std::string_view param, std::string* error) {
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

bool callFunction(std::string_view name, std::span<const Value> args, Value* result, std::string* error) {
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
    if (!assignable(given[i], i < params.size() ? params[i] : params.back(), &why)) {
      *error = fmt::format("arg {}: {}", i, why);
      return false;
    }
  }
  return f.fn(given, result, error);
}

// --- the functions of the table ----------------------------------------------
//
// Each takes the values of its arguments, already counted against the
// entry's limits.

constexpr std::string_view kTooLarge = "result is too large";

// The type error of a function that takes a text, in the words printf uses.
bool wantText(const Value& v, std::string* error) {
  if (v.kind() == Value::Kind::kString) return true;
  *error = fmt::format("wrong type for value; expected string; got {}", v.TypeName());
  return false;
}

bool stringResult(std::string s, size_t max_size, Value* result, std::string* error) {
  if (s.size() > max_size) {
    *error = kTooLarge;
    return false;
  }
  *result = Value::String(std::move(s));
  return true;
}

bool lenBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string* error) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Value::Kind::kString: *result = Value::Int(static_cast<int64_t>(v.AsString().size())); return true;
    case Value::Kind::kList: *result = Value::Int(static_cast<int64_t>(v.ListSize())); return true;
    case Value::Kind::kMap: *result = Value::Int(static_cast<int64_t>(v.AsMap().size())); return true;
    case Value::Kind::kNil: *error = "len of nil pointer"; return false;
    default: *error = fmt::format("len of type {}", v.TypeName()); return false;
  }
}

bool indexBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string* error) {
  return index(args, result, error);
}

bool sliceBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string* error) {
  return slice(args, result, error);
}

template <bool (*Print)(std::string*, std::span<const Value>, size_t)>
bool printBuiltin(std::span<const Value> args, const CallSite& site, Value* result, std::string* error) {
  std::string s;
  if (!Print(&s, args, site.max_size)) {
    *error = kTooLarge;
    return false;
  }
  *result = Value::String(std::move(s));
  return true;
}

bool printfBuiltin(std::span<const Value> args, const CallSite& site, Value* result, std::string* error) {
  if (!wantText(args[0], error)) return false;
  std::string s;
  if (!Sprintf(&s, args[0].AsString(), args.subspan(1), site.max_size)) {
    *error = kTooLarge;
    return false;
  }
  *result = Value::String(std::move(s));
  return true;
}

template <void (*Escape)(std::string*, std::string_view)>
bool escapeBuiltin(std::span<const Value> args, const CallSite& site, Value* result, std::string* error) {
  std::string text;
  if (!escaperInput(args, site.max_size, &text)) {
    *error = kTooLarge;
    return false;
  }
  std::string s;
  s.reserve(text.size());
  Escape(&s, text);
  return stringResult(std::move(s), site.max_size, result, error);
}

// eq, ne, lt, le, gt and ge called with values gathered (an argument that
// is a pipeline, or more of them than the executor takes where they stand).
template <Builtin::Test kTest>
bool testBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string* error) {
  std::vector<const Value*> at;
  at.reserve(args.size());
  for (const Value& v : args) at.push_back(&v);
  bool answer;
  if (!RunTest(kTest, at, &answer, error)) return false;
  *result = Value::Bool(answer);
  return true;
}

bool callBuiltin(std::span<const Value> args, const CallSite& site, Value* result, std::string* error) {
  // The messages name the function as the text wrote it.
  const std::string callee = site.first_arg.empty() ? fmt::format("<{} Value>", args[0].TypeName())
                                                    : std::string(site.first_arg);
  return callFunction(callee, args, result, error);
}

// hostlist LIST: the shortest host-range expression of the names in the
// list (cn01,cn02,cn04 -> cn[01-02,04]), as summaries print them. The list
// is a set: order and duplicates do not matter. A text is a list of names
// separated by commas or blanks, since a template cannot build a list but
// can print one; no list gives "".
bool hostlistBuiltin(std::span<const Value> args, const CallSite& site, Value* result,
                     std::string* error) {
  const Value& list = args[0];
  std::vector<std::string> names;
  if (list.kind() == Value::Kind::kString) {
    const std::string_view text = list.AsString();
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find_first_of(", \t\n", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) names.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  } else if (list.kind() == Value::Kind::kList) {
    for (const Value& item : list.AsList()) {
      if (item.kind() != Value::Kind::kString) {
        *error = fmt::format("host name of type {}; expected string", item.TypeName());
        return false;
      }
      names.emplace_back(item.AsString());
    }
  } else if (!list.is_nil()) {
    *error = fmt::format("can't compress item of type {}", list.TypeName());
    return false;
  }
  return stringResult(hostlist::Compress(std::move(names)), site.max_size, result, error);
}

// join LIST SEP: the items printed one after another with SEP between
// them, texts as they are and other values the way print shows them, so a
// list of numbers joins as well as a list of names. No list (a missing map
// key) joins to the empty text.
bool joinBuiltin(std::span<const Value> args, const CallSite& site, Value* result, std::string* error) {
  const Value& list = args[0];
  const Value& sep = args[1];
  if (list.kind() != Value::Kind::kList && !list.is_nil()) {
    *error = fmt::format("can't join item of type {}", list.TypeName());
    return false;
  }
  if (sep.kind() != Value::Kind::kString) {
    *error = fmt::format("wrong type for separator; expected string; got {}", sep.TypeName());
    return false;
  }
  std::string s;
  if (!list.is_nil()) {
    bool first = true;
    for (const Value& item : list.AsList()) {
      if (!first) s += sep.AsString();
      first = false;
      if (item.kind() == Value::Kind::kString) {
        s += item.AsString();
      } else {
        AppendDefault(&s, item);
      }
      if (s.size() > site.max_size) break;
    }
  }
  return stringResult(std::move(s), site.max_size, result, error);
}

// ptr IP: the name that a reverse lookup of the address asks for, as a
// zone file writes it without the final dot: 10.1.0.5 gives
// 5.0.1.10.in-addr.arpa, an IPv6 address its 32 nibbles under ip6.arpa.
bool ptrBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string* error) {
  if (!wantText(args[0], error)) return false;
  const std::string ip(args[0].AsString());  // inet_pton wants its NUL
  std::string name;
  unsigned char b[16];
  // inet_pton stops at a NUL, so a text holding one would pass for its start.
  const bool clean = ip.find('\0') == std::string::npos;
  const bool v6 = ip.find(':') != std::string::npos;
  if (clean && !v6 && inet_pton(AF_INET, ip.c_str(), b) == 1) {
    name = fmt::format("{}.{}.{}.{}.in-addr.arpa", b[3], b[2], b[1], b[0]);
  } else if (clean && v6 && inet_pton(AF_INET6, ip.c_str(), b) == 1) {
    static constexpr char kHex[] = "0123456789abcdef";
    name.reserve(72);
    for (int i = 15; i >= 0; --i) {
      name.push_back(kHex[b[i] & 15]);
      name.push_back('.');
      name.push_back(kHex[b[i] >> 4]);
      name.push_back('.');
    }
    name += "ip6.arpa";
  }
  if (name.empty()) {
    *error = fmt::format("invalid IP address {}", util::Quote(ip));
    return false;
  }
  *result = Value::String(std::move(name));
  return true;
}

// lower and upper change the ASCII letters only: host names and DNS names
// are ASCII (international names travel as "xn--" forms), DNS itself
// compares them ignoring ASCII case alone, and a Unicode mapping would
// depend on the language (the Turkish dotless i). Other bytes are kept.
template <char kFrom, char kTo>
bool caseBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string* error) {
  if (!wantText(args[0], error)) return false;
  std::string s(args[0].AsString());
  for (char& c : s) {
    if (c >= kFrom && c <= kFrom + ('z' - 'a')) c = static_cast<char>(c - kFrom + kTo);
  }
  *result = Value::String(std::move(s));
  return true;
}

// default FALLBACK VALUE: VALUE unless it is empty in the sense of "if"
// (false, 0, nil, an empty text, list or map), FALLBACK then. VALUE comes
// last so that a pipeline supplies it: {{ .Node.Rack | default "n/a" }}.
bool defaultBuiltin(std::span<const Value> args, const CallSite&, Value* result, std::string*) {
  *result = IsTrue(args[1]) ? args[1] : args[0];
  return true;
}

using Evaluation = Builtin::Evaluation;
using Test = Builtin::Test;

// The entry of a test: its function gathers the values for RunTest.
template <Test kTest>
constexpr Builtin test(std::string_view name, int min_args, int max_args) {
  return {.name = name, .min_args = min_args, .max_args = max_args, .fn = testBuiltin<kTest>, .test = kTest};
}

// The language's functions. A new one is a single entry here.
constexpr Builtin kBuiltins[] = {
    {.name = "and", .min_args = 1, .evaluation = Evaluation::kUntilFalse},
    {.name = "or", .min_args = 1, .evaluation = Evaluation::kUntilTrue},
    test<Test::kNot>("not", 1, 1),
    {.name = "len", .min_args = 1, .max_args = 1, .fn = lenBuiltin},
    {.name = "index", .min_args = 1, .fn = indexBuiltin},
    {.name = "slice", .min_args = 1, .fn = sliceBuiltin},
    {.name = "print", .fn = printBuiltin<Sprint>},
    {.name = "printf", .min_args = 1, .fn = printfBuiltin},
    {.name = "println", .fn = printBuiltin<Sprintln>},
    {.name = "html", .fn = escapeBuiltin<HtmlEscape>},
    {.name = "js", .fn = escapeBuiltin<JsEscape>},
    {.name = "urlquery", .fn = escapeBuiltin<QueryEscape>},
    test<Test::kEq>("eq", 1, -1),
    test<Test::kNe>("ne", 2, 2),
    test<Test::kLt>("lt", 2, 2),
    test<Test::kLe>("le", 2, 2),
    test<Test::kGt>("gt", 2, 2),
    test<Test::kGe>("ge", 2, 2),
    {.name = "call", .min_args = 1, .fn = callBuiltin},
    {.name = "join", .min_args = 2, .max_args = 2, .fn = joinBuiltin},
    {.name = "hostlist", .min_args = 1, .max_args = 1, .fn = hostlistBuiltin},
    {.name = "ptr", .min_args = 1, .max_args = 1, .fn = ptrBuiltin},
    {.name = "lower", .min_args = 1, .max_args = 1, .fn = caseBuiltin<'A', 'a'>},
    {.name = "upper", .min_args = 1, .max_args = 1, .fn = caseBuiltin<'a', 'A'>},
    {.name = "default", .min_args = 2, .max_args = 2, .fn = defaultBuiltin},
};

}  // namespace

const Builtin* LookupBuiltin(std::string_view name) {
  static const std::unordered_map<std::string_view, const Builtin*> kByName = [] {
    std::unordered_map<std::string_view, const Builtin*> m;
    for (const Builtin& b : kBuiltins) m.emplace(b.name, &b);
    return m;
  }();
  auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

std::span<const Builtin> Builtins() { return kBuiltins; }

bool RunTest(Builtin::Test test, std::span<const Value* const> args, bool* result,
             std::string* error) {
  // lt, le, gt and ge are all "a < b" with the arguments in some order, its
  // answer possibly negated.
  bool same;
  switch (test) {
    case Test::kNone: break;
    case Test::kNot: *result = !IsTrue(*args[0]); return true;
    case Test::kEq:
    case Test::kNe:
      if (!eq(args, &same, error)) return false;
      *result = same == (test == Test::kEq);
      return true;
    case Test::kLt: return lt(*args[0], *args[1], result, error);
    case Test::kGe:
      if (!lt(*args[0], *args[1], &same, error)) return false;
      *result = !same;
      return true;
    case Test::kGt: return lt(*args[1], *args[0], result, error);
    case Test::kLe:
      if (!lt(*args[1], *args[0], &same, error)) return false;
      *result = !same;
      return true;
  }
  *error = "not a test";
  return false;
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
    } else if (jsPrintable(r)) {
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

}  // namespace talvex::templating::text
