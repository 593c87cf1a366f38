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

  std::string_view name;
  int min_args = 0;
  int max_args = -1;  // -1: no limit
  Evaluation evaluation = Evaluation::kValues;
  BuiltinFn fn = nullptr;
};

// The entry of that name, or null when the language has no such function.
const Builtin* LookupBuiltin(std::string_view name);

// Every entry, in the order of the table.
std::span<const Builtin> Builtins();

// The escapes of html, js and urlquery.
void HtmlEscape(std::string* out, std::string_view s);
void JsEscape(std::string* out, std::string_view s);
void QueryEscape(std::string* out, std::string_view s);

}  // namespace talvex::templating::text
