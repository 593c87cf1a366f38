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

}  // namespace
}  // namespace talvex::templating
