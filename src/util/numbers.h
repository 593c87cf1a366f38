// Number and truth-value syntaxes shared by flags and configuration.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace talvex::util {

// A whole number that fits in 64 signed bits: an optional sign, then a
// 0x/0o/0b prefix (either letter case) for base 16, 8 or 2, a bare leading 0
// for base 8, otherwise base 10. Single underscores may stand between digits
// (and after a prefix). The reason on refusal reads like
// `parsing "12a": invalid syntax` or `parsing "…": value out of range`.
Result<int64_t> ParseInt(std::string_view text);

// 1 t T true TRUE True give true; 0 f F false FALSE False give false.
Result<bool> ParseBool(std::string_view text);

}  // namespace talvex::util
