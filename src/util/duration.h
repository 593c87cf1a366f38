// Lengths of time as operators write them on command lines: "90s", "30m",
// "1h30m", "1.5h", "500ms" (the syntax Go programs and their flags use).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::util {

// A sequence of decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h), with an optional sign before the first; "0"
// needs no unit. The reason on refusal reads like `invalid duration "5x"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest form that ParseDuration reads back to the same value, the
// way Go prints it: "30m0s", "1h0m0s", "1m30s", "1.5s", "500ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace talvex::util
