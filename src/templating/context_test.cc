#include "templating/context.h"

#include <gtest/gtest.h>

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

// Nodes made many at a time are the nodes NodeValue makes, through and
// past the first blocks, blank fields and all; the cluster takes them as
// its list as it would take its own Nodes.
TEST(NodeValues, AreTheNodesOfNodeValue) {
  std::vector<NodeInfo> nodes(40);
  for (size_t i = 0; i < nodes.size(); ++i) {
    NodeInfo& n = nodes[i];
    n.Hostname = "cn" + std::to_string(i);
    n.CPUs = static_cast<int64_t>(i);
    if (i % 3 == 0)
      n.Interfaces.push_back({"eth0", "eth0", "10.0.0." + std::to_string(i), "52:54:00:00:00:01",
                              "mgmt", "10.0.0.0", "255.255.255.0", 24, "c.example", 1500, 0});
    if (i % 5 == 0) n.Aliases = {"a" + std::to_string(i)};
    if (i % 7 == 0) n.Attributes = {{"gpu", "a100"}};
    if (i % 4 == 0) n.BootAction.Kernel = "vmlinuz";
  }
  ClusterInfo cluster{"hpc", "c.example", "root@c.example", "UTC", nodes, {}};
  const std::string want = shownOf(ClusterValue(cluster));
  NodeValues made;
  std::vector<text::Value> values;
  for (size_t i = 0; i < nodes.size(); ++i) {
    NodeInfo copy = nodes[i];
    values.push_back(made.Add(std::move(copy)));
    EXPECT_EQ(shownOf(values.back()), shownOf(NodeValue(nodes[i]))) << i;
  }
  cluster.Nodes.clear();
  EXPECT_EQ(shownOf(ClusterValue(cluster, std::move(values))), want);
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
