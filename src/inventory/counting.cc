/*
 * Counts IPv4 and MAC addresses up from a first one and refuses the whole request when the range
 * runs out. CountAddresses builds the network from the record, checks the first address against
 * it, then compares the count with the room left before making the list; CountMacs does the same
 * without a subnet. Failures come back as errors, never as a partial list.
 */
#include "inventory/counting.h"

#include <cstdint>

#include "inventory/mac.h"

namespace talvex::inventory {

namespace {

std::string label(const Subnet& subnet, const Network& net) {
  return subnet.name + " (" + net.Cidr() + ")";
}

}  // namespace

Result<Network> NetworkOf(const Subnet& subnet) {
  Result<Network> net = Network::FromMask(subnet.network, subnet.netmask);
  // The cause fills the last placeholder.
  if (!net) return Wrapf(net.error(), "子网 {} 的记录无效: {}", subnet.name);
  return net;
}

Result<std::string> CheckHostAddress(const Subnet& subnet, const Network& net, std::string_view ip) {
  Result<std::uint32_t> a = ParseIPv4(ip);
  if (!a) return a.error();
  // Being inside the network is settled first, so below FirstHost can only mean the network
  // address and above LastHost the broadcast address.
  if (!net.Contains(*a)) return Errorf("地址不在子网 {} 内: {}", label(subnet, net), ip);
  if (*a < net.FirstHost()) return Errorf("地址是子网 {} 的网络地址: {}", label(subnet, net), ip);
  if (*a > net.LastHost()) return Errorf("地址是子网 {} 的广播地址: {}", label(subnet, net), ip);
  return FormatIPv4(*a);
}

Result<std::vector<std::string>> CountAddresses(const Subnet& subnet, std::string_view first,
                                                std::size_t count) {
  Result<Network> net = NetworkOf(subnet);
  if (!net) return net.error();
  Result<std::string> start = CheckHostAddress(subnet, *net, first);
  if (!start) return start.error();
  const std::uint32_t from = *ParseIPv4(*start);
  // 64 bits: the room left may be the whole address space.
  const std::uint64_t room = std::uint64_t{net->LastHost()} - from + 1;
  if (count > room) {
    return Errorf("子网 {} 中自 {} 起只有 {} 个可用地址, 需要 {} 个", label(subnet, *net), *start, room,
                  count);
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(FormatIPv4(from + static_cast<std::uint32_t>(i)));
  return out;
}

Result<std::vector<std::string>> CountMacs(std::string_view first, std::size_t count) {
  Result<std::uint64_t> from = ParseMac(first);
  if (!from) return from.error();
  // Includes the first address itself: from ff:ff:ff:ff:ff:fe the room is 2.
  const std::uint64_t room = kMaxMac - *from + 1;
  if (count > room) {
    return Errorf("自 MAC 地址 {} 起只有 {} 个地址, 需要 {} 个", FormatMac(*from), room, count);
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(FormatMac(*from + i));
  return out;
}

}  // namespace talvex::inventory
