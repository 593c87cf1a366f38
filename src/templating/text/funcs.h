// The functions that every template can call. "and" and "or" evaluate their
// arguments lazily and live in the executor; the rest take the values of
// their arguments.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "templating/text/node.h"
#include "templating/text/value.h"

namespace talvex::templating::text {

std::string_view BuiltinName(Builtin f);

// The number of arguments a function takes; max_args is -1 for no limit.
void BuiltinArity(Builtin f, int* min_args, int* max_args);

// Calls f (not "and", "or" nor "call"). On failure returns false with the reason
// in *error. Texts that the function builds may not exceed max_size bytes.
bool CallBuiltin(Builtin f, std::span<const Value> args, size_t max_size, Value* result,
                 std::string* error);

// call: invokes args[0], which must be a function value, with the rest of
// args after checking their number and types against its signature. name is
// how the text wrote the function (".F"), for the messages. A function that
// fails gives its own reason.
bool CallFunction(std::string_view name, std::span<const Value> args, Value* result, std::string* error);

// The escapes of html, js and urlquery.
void HtmlEscape(std::string* out, std::string_view s);
void JsEscape(std::string* out, std::string_view s);
void QueryEscape(std::string* out, std::string_view s);

}  // namespace talvex::templating::text
