/*
 * Runs the address and MAC counters through tables of a first address, a count and the expected
 * text. A list is joined with spaces and a failure becomes its message, so one column covers both
 * outcomes. Many cases sit at the edges, such as carries between bytes and the last usable
 * address.
 */
#include "inventory/counting.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/mac.h"

namespace talvex::inventory {
namespace {

std::string joined(const Result<std::vector<std::string>>& r) {
  if (!r) return r.error().message();
  std::string out;
  for (const std::string& s : *r) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Nothing is validated here, which lets a test build a record whose network has host bits set.
Subnet subnet(const char* name, const char* network, const char* mask) {
  Subnet s;
  s.name = name;
  s.zone = "cluster.local";
  s.network = network;
  s.netmask = mask;
  return s;
}

TEST(CountingTest, Addresses) {
  const Subnet s16 = subnet("cluster", "10.1.0.0", "255.255.0.0");
  const Subnet s24 = subnet("ib", "192.168.7.0", "255.255.255.0");
  const Subnet s31 = subnet("p2p", "10.9.0.0", "255.255.255.254");
  struct Case {
    // A reference: the subnets are locals declared ahead of the table and outlive it.
    const Subnet& subnet;
    const char* first;
    size_t count;
    const char* want;
  };
  const Case cases[] = {
      {s16, "10.1.0.1", 3, "10.1.0.1 10.1.0.2 10.1.0.3"},
      {s16, "10.1.0.254", 4, "10.1.0.254 10.1.0.255 10.1.1.0 10.1.1.1"},
      {s16, "10.1.255.253", 2, "10.1.255.253 10.1.255.254"},
      {s16, "10.1.255.253", 3, "子网 cluster (10.1.0.0/16) 中自 10.1.255.253 起只有 2 个可用地址, 需要 3 个"},
      {s16, "10.1.0.5", 0, ""},
      {s24, "192.168.7.250", 5, "192.168.7.250 192.168.7.251 192.168.7.252 192.168.7.253 192.168.7.254"},
      {s24, "192.168.7.250", 6, "子网 ib (192.168.7.0/24) 中自 192.168.7.250 起只有 5 个可用地址, 需要 6 个"},
      {s24, "192.168.7.0", 1, "地址是子网 ib (192.168.7.0/24) 的网络地址: 192.168.7.0"},
      {s24, "192.168.7.255", 1, "地址是子网 ib (192.168.7.0/24) 的广播地址: 192.168.7.255"},
      {s16, "10.2.0.1", 1, "地址不在子网 cluster (10.1.0.0/16) 内: 10.2.0.1"},
      {s16, "10.1.0.256", 1, "IP 地址无效: 10.1.0.256"},
      {s31, "10.9.0.0", 2, "10.9.0.0 10.9.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(CountAddresses(c.subnet, c.first, c.count)), c.want) << c.first << " x" << c.count;
  }
  // A stored row that is no network: named, not counted in.
  EXPECT_EQ(joined(CountAddresses(subnet("bad", "10.1.2.0", "255.255.0.0"), "10.1.2.1", 1)),
            "子网 bad 的记录无效: 子网地址含有主机位: 10.1.2.0/16 (网络地址应为 10.1.0.0)");
}

TEST(CountingTest, Macs) {
  struct Case {
    const char* first;
    size_t count;
    const char* want;
  };
  // Adding 1 to a last byte of ff carries into the next one, and past ff:ff:ff into the third
  // byte, 00 to 01. Hyphens and capitals are accepted but come out as colons and lower case; mixed
  // separators, bare digits and one-digit bytes are refused.
  const Case cases[] = {
      {"52:54:00:00:00:01", 2, "52:54:00:00:00:01 52:54:00:00:00:02"},
      {"52:54:00:00:00:ff", 2, "52:54:00:00:00:ff 52:54:00:00:01:00"},
      {"52:54:00:ff:ff:ff", 2, "52:54:00:ff:ff:ff 52:54:01:00:00:00"},
      {"52-54-00-AB-CD-EF", 1, "52:54:00:ab:cd:ef"},
      {"FF:FF:FF:FF:FF:FE", 2, "ff:ff:ff:ff:ff:fe ff:ff:ff:ff:ff:ff"},
      {"ff:ff:ff:ff:ff:fe", 3, "自 MAC 地址 ff:ff:ff:ff:ff:fe 起只有 2 个地址, 需要 3 个"},
      {"52:54:00:00:00", 1, "MAC 地址无效: 52:54:00:00:00"},
      {"52:54:00:00:00:0g", 1, "MAC 地址无效: 52:54:00:00:00:0g"},
      {"52:54-00:00:00:01", 1, "MAC 地址无效: 52:54-00:00:00:01"},
      {"525400000001", 1, "MAC 地址无效: 525400000001"},
      {"52:54:00:00:00:01:02", 1, "MAC 地址无效: 52:54:00:00:00:01:02"},
      {"5:54:00:00:00:01", 1, "MAC 地址无效: 5:54:00:00:00:01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(CountMacs(c.first, c.count)), c.want) << c.first << " x" << c.count;
  }
}

}  // namespace
}  // namespace talvex::inventory
