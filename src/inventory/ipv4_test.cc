/*
 * Checks the address parser and the two Network factories through tables of inputs and expected
 * texts. Each loop turns a result, or its error message, into one string and compares it whole, so
 * the wording of the messages is fixed here as well as the arithmetic. Every comparison prints its
 * input on failure, and EXPECT lets the remaining rows run.
 */
#include "inventory/ipv4.h"

#include <gtest/gtest.h>

namespace talvex::inventory {
namespace {

TEST(IPv4Test, ParsesOnlyTheOneSpelling) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"10.1.0.5", true},     {"0.0.0.0", true},     {"255.255.255.255", true},
      {"256.1.1.1", false},   {"10.1.0", false},     {"10.1.0.5.6", false},
      {"10.01.0.5", false},   {"10.1.0.5 ", false},  {" 10.1.0.5", false},
      {"10..0.5", false},     {"10.1.0.-5", false},  {"+10.1.0.5", false},
      {"1000.1.0.5", false},  {"", false},           {"a.b.c.d", false},
      {"10.1.0.5/16", false},
  };
  for (const Case& c : cases) {
    Result<std::uint32_t> ip = ParseIPv4(c.text);
    EXPECT_EQ(ip.ok(), c.ok) << c.text;
    if (c.ok) {
      // Formatting an accepted address must give back the very text that was parsed, which shows
      // that no second spelling gets through.
      EXPECT_EQ(FormatIPv4(*ip), c.text);
    } else {
      EXPECT_EQ(ip.error().message(), std::string("IP 地址无效: ") + c.text);
    }
  }
}

// The /30, /31 and /32 rows share one address to show where the host range changes: a /30 leaves
// out both ends (.5 to .6), a /31 uses both (.4 to .5), and a /32 has a single address.
TEST(IPv4Test, NetworksAndTheirHosts) {
  struct Case {
    const char* cidr;
    const char* want;  // cidr / first host / last host / broadcast, or the error
  };
  const Case cases[] = {
      {"10.1.0.0/16", "10.1.0.0/16 10.1.0.1 10.1.255.254 10.1.255.255"},
      {"192.168.7.0/24", "192.168.7.0/24 192.168.7.1 192.168.7.254 192.168.7.255"},
      {"10.0.0.4/30", "10.0.0.4/30 10.0.0.5 10.0.0.6 10.0.0.7"},
      {"10.0.0.4/31", "10.0.0.4/31 10.0.0.4 10.0.0.5 10.0.0.5"},
      {"10.0.0.4/32", "10.0.0.4/32 10.0.0.4 10.0.0.4 10.0.0.4"},
      {"0.0.0.0/0", "0.0.0.0/0 0.0.0.1 255.255.255.254 255.255.255.255"},
      {"10.1.0.5/16", "子网地址含有主机位: 10.1.0.5/16 (网络地址应为 10.1.0.0)"},
      {"10.1.0.0/33", "子网前缀长度无效: 10.1.0.0/33"},
      {"10.1.0.0/", "子网前缀长度无效: 10.1.0.0/"},
      {"10.1.0.0/08", "子网前缀长度无效: 10.1.0.0/08"},
      {"10.1.0.0", "子网无效: 10.1.0.0 (应为 地址/前缀长度, 如 10.1.0.0/16)"},
      {"10.1.0/16", "子网地址无效: 10.1.0/16"},
  };
  for (const Case& c : cases) {
    Result<Network> n = Network::FromCidr(c.cidr);
    const std::string got = n ? n->Cidr() + " " + FormatIPv4(n->FirstHost()) + " " +
                                    FormatIPv4(n->LastHost()) + " " + FormatIPv4(n->broadcast())
                              : n.error().message();
    EXPECT_EQ(got, c.want) << c.cidr;
  }
}

TEST(IPv4Test, NetworkFromStoredMask) {
  struct Case {
    const char* network;
    const char* mask;
    const char* want;
  };
  const Case cases[] = {
      {"10.1.0.0", "255.255.0.0", "10.1.0.0/16"},
      {"10.1.0.0", "255.255.255.255", "10.1.0.0/32"},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0/0"},
      {"10.1.0.0", "255.0.255.0", "子网掩码无效: 255.0.255.0"},
      {"10.1.0.0", "255.255.0", "子网掩码无效: 255.255.0"},
      {"10.1.2.0", "255.255.0.0", "子网地址含有主机位: 10.1.2.0/16 (网络地址应为 10.1.0.0)"},
      {"10.1.x.0", "255.255.0.0", "子网地址无效: 10.1.x.0"},
  };
  for (const Case& c : cases) {
    Result<Network> n = Network::FromMask(c.network, c.mask);
    EXPECT_EQ(n ? n->Cidr() : n.error().message(), c.want) << c.network << " " << c.mask;
  }
}

}  // namespace
}  // namespace talvex::inventory
