// Counting up the addresses of a range of nodes: the n-th node of a range
// gets the first address plus n, as long as every one stays a host address
// of its subnet, and the first MAC address plus n, carrying from byte to
// byte. Pure functions, so that a batch is fully known before anything is
// written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/ipv4.h"
#include "inventory/records.h"
#include "util/error.h"

namespace talvex::inventory {

// The subnet's network, from its stored network and mask.
Result<Network> NetworkOf(const Subnet& subnet);

// `ip` in the stored spelling, when it is a host address of `subnet` (inside
// it, neither its network nor its broadcast address).
Result<std::string> CheckHostAddress(const Subnet& subnet, const Network& net, std::string_view ip);

// `count` host addresses of `subnet` counted up from `first`.
Result<std::vector<std::string>> CountAddresses(const Subnet& subnet, std::string_view first,
                                                std::size_t count);

// `count` MAC addresses counted up from `first`, lower case with colons.
Result<std::vector<std::string>> CountMacs(std::string_view first, std::size_t count);

}  // namespace talvex::inventory
