/*
 * Converts between dotted IPv4 text and 32-bit numbers whose top byte is the first part, and
 * builds a Network from a stored mask or from slash notation. Both factories parse the address
 * with ParseIPv4, settle the prefix length and then refuse host bits. A Network they return
 * therefore has no bits outside its mask, which Contains relies on when it compares a masked
 * address with address_. Bad input comes back as an error and is not masked into shape.
 */
#include "inventory/ipv4.h"

#include <fmt/format.h>

namespace talvex::inventory {

namespace {

// The prefix length of a contiguous mask, or -1.
int prefixOf(std::uint32_t mask) {
  int prefix = 0;
  while (prefix < 32 && (mask & (UINT32_C(0x80000000) >> prefix)) != 0) ++prefix;
  return NetmaskOfPrefix(prefix) == mask ? prefix : -1;
}

Error hostBits(std::uint32_t address, int prefix) {
  return Errorf("子网地址含有主机位: {}/{} (网络地址应为 {})", FormatIPv4(address), prefix,
                FormatIPv4(address & NetmaskOfPrefix(prefix)));
}

}  // namespace

Result<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t out = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return Errorf("IP 地址无效: {}", text);
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    // Taking up to four digits lets the check below see an overlong part, and keeps value at 9999
    // or less.
    while (pos < text.size() && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) {
      return Errorf("IP 地址无效: {}", text);
    }
    out = (out << 8) | value;
  }
  if (pos != text.size()) return Errorf("IP 地址无效: {}", text);
  return out;
}

std::string FormatIPv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

std::uint32_t NetmaskOfPrefix(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return UINT32_MAX;
  return ~(UINT32_MAX >> prefix);
}

Result<Network> Network::FromMask(std::string_view network, std::string_view netmask) {
  Result<std::uint32_t> address = ParseIPv4(network);
  if (!address) return Errorf("子网地址无效: {}", network);
  Result<std::uint32_t> mask = ParseIPv4(netmask);
  const int prefix = mask ? prefixOf(*mask) : -1;
  if (prefix < 0) return Errorf("子网掩码无效: {}", netmask);
  if ((*address & ~*mask) != 0) return hostBits(*address, prefix);
  return Network(*address, prefix);
}

Result<Network> Network::FromCidr(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Errorf("子网无效: {} (应为 地址/前缀长度, 如 10.1.0.0/16)", text);
  Result<std::uint32_t> address = ParseIPv4(text.substr(0, slash));
  if (!address) return Errorf("子网地址无效: {}", text);
  const std::string_view len = text.substr(slash + 1);
  int prefix = 0;
  // Once prefix is -1 it stays so, because the loop adds digits only while it is not negative.
  // "16" goes 0, 1, 16.
  if (len.empty() || len.size() > 2 || (len.size() == 2 && len[0] == '0')) prefix = -1;
  for (char c : len) {
    if (c < '0' || c > '9') prefix = -1;
    if (prefix >= 0) prefix = prefix * 10 + (c - '0');
  }
  if (prefix < 0 || prefix > 32) return Errorf("子网前缀长度无效: {}", text);
  if ((*address & ~NetmaskOfPrefix(prefix)) != 0) return hostBits(*address, prefix);
  return Network(*address, prefix);
}

std::string Network::Cidr() const { return fmt::format("{}/{}", FormatIPv4(address_), prefix_); }

}  // namespace talvex::inventory
