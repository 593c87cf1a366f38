#include "templating/context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "templating/text/value.h"

namespace talvex::templating {
namespace {

// The conversion follows the descriptions: type names, field names and
// their order at every level, which messages and {{ . }} show.
TEST(ContextValue, FollowsTheDescriptions) {
  Context ctx;
  ctx.Node = {"node7", "node3", "cluster.local", "10.1.0.7"};
  ctx.Cluster = {"default", "cluster.local", "root@example.org", "UTC"};
  const text::Value v = ContextValue(ctx);
  EXPECT_EQ(v.TypeName(), "templating.Context");
  ASSERT_NE(v.Field("Node"), nullptr);
  ASSERT_NE(v.Field("Cluster"), nullptr);
  EXPECT_EQ(v.Field("Node")->TypeName(), "templating.NodeInfo");
  EXPECT_EQ(v.Field("Cluster")->TypeName(), "templating.ClusterInfo");
  std::string shown;
  text::AppendDefault(&shown, v, true);
  EXPECT_EQ(shown,
            "{Node:{Hostname:node7 OldHostname:node3 Domain:cluster.local IP:10.1.0.7} "
            "Cluster:{Name:default Domain:cluster.local AdminEmail:root@example.org TimeZone:UTC}}");
}

// The inventory's fields print once they hold something; the renderer's
// own .Render never does, though texts address it.
TEST(ContextValue, InventoryFieldsPrintWhenSet) {
  Context ctx;
  ctx.Node.Hostname = "n1";
  ctx.Node.CPUs = 32;
  ctx.Node.Aliases = {"login"};
  ctx.Node.BootAction.Kernel = "vmlinuz";
  ctx.Cluster.Subnets = {{"mgmt", "10.1.0.0", "255.255.255.0", 24, "c.example", 1500, true}};
  const text::Value v = ContextValue(ctx);
  std::string shown;
  text::AppendDefault(&shown, v, true);
  EXPECT_EQ(shown,
            "{Node:{Hostname:n1 OldHostname: Domain: IP: CPUs:32 Aliases:[login] "
            "BootAction:{Action: Kernel:vmlinuz Initrd: Cmdline:}} "
            "Cluster:{Name: Domain: AdminEmail: TimeZone: "
            "Subnets:[{Name:mgmt Network:10.1.0.0 Netmask:255.255.255.0 Prefix:24 Zone:c.example MTU:1500 ServeDNS:true}]}}");
  ASSERT_NE(v.Field("Render"), nullptr);
  EXPECT_EQ(v.Field("Render")->Field("Serial")->AsString(), kSerialToken);
  // The parts put together are the whole.
  std::string parts;
  text::AppendDefault(&parts, ContextOf(NodeValue(ctx.Node), ClusterValue(ctx.Cluster)), true);
  EXPECT_EQ(parts, shown);
}

std::string shownOf(const text::Value& v) {
  std::string out;
  text::AppendDefault(&out, v, true);
  return out;
}

// Packed nodes come back as the records NodeValue makes of them, whatever
// they hold: blank fields, negative and large numbers, texts too long for
// one length byte and for a value's own room, nodes larger than a chunk.
// The cluster shows them as it shows its own Nodes.
TEST(NodeList, ItemsAreTheNodesOfNodeValue) {
  std::vector<NodeInfo> nodes(2000);
  for (size_t i = 0; i < nodes.size(); ++i) {
    NodeInfo& n = nodes[i];
    n.Hostname = "cn" + std::to_string(i);
    n.CPUs = static_cast<int64_t>(i) * 1000003;
    n.Rack = -static_cast<int64_t>(i % 9);
    if (i % 3 == 0)
      n.Interfaces.push_back({"eth0", "eth0", "10.0.0." + std::to_string(i), "52:54:00:00:00:01",
                              "mgmt", "10.0.0.0", "255.255.255.0", 24, "c.example", 1500, 0});
    if (i % 6 == 0) n.Interfaces.push_back({"ib0", "ib0", "", "", "ib", "", "", 0, "", 65520, 7});
    if (i % 5 == 0) n.Aliases = {"a" + std::to_string(i), std::string(200, 'l')};
    if (i % 7 == 0) n.Attributes = {{"gpu", "a100"}, {"rack", std::string(i, 'r')}};
    if (i % 4 == 0) n.BootAction.Kernel = "vmlinuz";
    if (i == 1000) n.PublicKeys = {std::string(100000, 'k')};
  }
  nodes[7] = NodeInfo{};
  nodes[8].CPUs = INT64_MIN;
  nodes[9].CPUs = INT64_MAX;
  ClusterInfo cluster{"hpc", "c.example", "root@c.example", "UTC", nodes, {}};
  const std::string want = shownOf(ClusterValue(cluster));
  auto list = std::make_shared<NodeList>();
  for (const NodeInfo& n : nodes) list->Add(n);
  ASSERT_EQ(list->size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(shownOf(list->Item(i)), shownOf(NodeValue(nodes[i]))) << i;
    ASSERT_EQ(list->Hostname(i), nodes[i].Hostname) << i;
  }
  EXPECT_EQ(list->Item(8).Field("CPUs")->AsInt(), INT64_MIN);
  cluster.Nodes.clear();
  EXPECT_EQ(shownOf(ClusterValue(cluster, list)), want);
}

// Sorting orders by name alone: nodes of one name keep the order they came in.
TEST(NodeList, SortsByNameKeepingTheOrderOfEqualNames) {
  NodeList list;
  for (auto [name, cpus] : {std::pair{"cn10", 1}, {"cn2", 2}, {"cn10", 3}, {"cn1", 4}, {"cn2", 5}}) {
    NodeInfo n;
    n.Hostname = name;
    n.CPUs = cpus;
    list.Add(n);
  }
  list.SortByHostname([](std::string_view a, std::string_view b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
  std::string order;
  for (size_t i = 0; i < list.size(); ++i)
    order += std::string(list.Hostname(i)) + ":" + std::to_string(list.Item(i).Field("CPUs")->AsInt()) + " ";
  EXPECT_EQ(order, "cn1:4 cn2:2 cn2:5 cn10:1 cn10:3 ");
}

// A field given over a record's value changes that field alone.
TEST(WithField, ReplacesOneField) {
  NodeInfo n;
  n.Hostname = "cn1";
  n.IP = "10.0.0.1";
  const text::Value before = NodeValue(n);
  const text::Value after = WithField(before, "IP", text::Value::String("192.0.2.9"));
  n.IP = "192.0.2.9";
  EXPECT_EQ(shownOf(after), shownOf(NodeValue(n)));
  EXPECT_EQ(before.Field("IP")->AsString(), "10.0.0.1");
  EXPECT_EQ(after.TypeName(), "templating.NodeInfo");
}

}  // namespace
}  // namespace talvex::templating
