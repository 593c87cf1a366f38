// IPv4 addresses and networks in the dotted form the cluster database
// stores: parsing (strict, so that one address has one spelling and
// uniqueness checks can compare texts), formatting, and the arithmetic of a
// network and its mask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::inventory {

// Four decimal numbers 0-255 separated by dots, without signs, blanks or
// leading zeros (which some tools read as octal): "10.1.0.5".
Result<std::uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(std::uint32_t address);

// The mask of a prefix length 0-32.
std::uint32_t NetmaskOfPrefix(int prefix);

class Network {
 public:
  Network(std::uint32_t address, int prefix) : address_(address), prefix_(prefix) {}

  // A dotted network and mask, as the subnets table holds them. The mask
  // must be contiguous; an address with host bits set is refused.
  static Result<Network> FromMask(std::string_view network, std::string_view netmask);
  // "10.1.0.0/16"; host bits set are refused as above.
  static Result<Network> FromCidr(std::string_view text);

  std::uint32_t address() const { return address_; }
  int prefix() const { return prefix_; }
  std::uint32_t mask() const { return NetmaskOfPrefix(prefix_); }
  std::uint32_t broadcast() const { return address_ | ~mask(); }
  bool Contains(std::uint32_t a) const { return (a & mask()) == address_; }

  // The addresses a host may have: all but the network and broadcast
  // addresses; on a /31 link both, on a /32 the one (RFC 3021).
  std::uint32_t FirstHost() const { return prefix_ >= 31 ? address_ : address_ + 1; }
  std::uint32_t LastHost() const { return prefix_ >= 31 ? broadcast() : broadcast() - 1; }

  // "10.1.0.0/16".
  std::string Cidr() const;

 private:
  std::uint32_t address_;
  int prefix_;
};

}  // namespace talvex::inventory
