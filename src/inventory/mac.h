// MAC addresses: six bytes written as two hex digits each, stored in one
// spelling (lower case, colons) so that uniqueness checks compare texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::inventory {

// "aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF": either separator, the same one
// throughout, either letter case.
Result<std::uint64_t> ParseMac(std::string_view text);
// Lower case with colons.
std::string FormatMac(std::uint64_t mac);

// The one spelling of a MAC address that ParseMac accepts.
Result<std::string> NormalizeMac(std::string_view text);

inline constexpr std::uint64_t kMaxMac = (UINT64_C(1) << 48) - 1;

}  // namespace talvex::inventory
