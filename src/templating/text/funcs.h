// The functions that every template can call, as one table: each function is
// one entry giving its name, the number of arguments it takes and what it
// does. The parser resolves a name to its entry once, so executing a call
// costs no lookup; the executor checks the count and calls the entry.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "templating/text/value.h"

namespace talvex::templating::text {

// What a call knows besides the values of its arguments.
struct CallSite {
  // The first argument as the text wrote it (".F" in "call .F 1"); empty
  // when that argument is the result of the previous pipeline stage.
  std::string_view first_arg;
  // Texts that the function builds may not exceed this many bytes.
  size_t max_size = 0;
};

// Fails by returning false with the reason in *error, which the executor
// shows as "error calling NAME: reason".
using BuiltinFn = bool (*)(std::span<const Value> args, const CallSite& site, Value* result,
                           std::string* error);

struct Builtin {
  // How the arguments are evaluated.
  enum class Evaluation {
    kValues,      // all of them, then fn is called with their values
    // Left to right, stopping at the first argument whose truth is false
    // (kUntilFalse: "and") or true (kUntilTrue: "or"), which is the result;
    // otherwise the result is the last argument. fn is not used.
    kUntilFalse,
    kUntilTrue,
  };

  // The functions whose answer is a truth. The executor works these out
  // with RunTest on its arguments where they stand, the common case of a
  // test in "if", rather than gathering copies of them for fn.
  enum class Test { kNone, kNot, kEq, kNe, kLt, kLe, kGt, kGe };

  std::string_view name;
  int min_args = 0;
  int max_args = -1;  // -1: no limit
  Evaluation evaluation = Evaluation::kValues;
  BuiltinFn fn = nullptr;
  Test test = Test::kNone;
};

// The answer of a Test function to its arguments, counted already against
// the entry's limits; false with the reason in *error, as fn fails.
bool RunTest(Builtin::Test test, std::span<const Value* const> args, bool* result,
             std::string* error);

// eq of two values of one kind that compare at once, texts, integers or
// truths, the usual test ("eq .Subnet $s.Name", "eq $i 0"): *same is
// their equality. False for any other pair, left to RunTest with its errors.
inline bool QuickEqual(const Value& a, const Value& b, bool* same) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kString: *same = a.AsString() == b.AsString(); return true;
    case Value::Kind::kInt: *same = a.AsInt() == b.AsInt(); return true;
    case Value::Kind::kBool: *same = a.AsBool() == b.AsBool(); return true;
    default: return false;
  }
}

// The entry of that name, or null when the language has no such function.
const Builtin* LookupBuiltin(std::string_view name);

// Every entry, in the order of the table.
std::span<const Builtin> Builtins();

// The escapes of html, js and urlquery.
void HtmlEscape(std::string* out, std::string_view s);
void JsEscape(std::string* out, std::string_view s);
void QueryEscape(std::string* out, std::string_view s);

}  // namespace talvex::templating::text
