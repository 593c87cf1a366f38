#include "templating/context.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace talvex::templating
