#include "cmd/node/set.h"

#include <gtest/gtest.h>

#include "cmd/node/add.h"
#include "cmd/node/test_inventory.h"

namespace talvex::cmd::node {
namespace {

using talvex::test::InventoryTest;

// Nodes with the same changes share one heading, in the order their first
// node came; a missing value reads (无).
TEST(FormatChangesTest, GroupsNodesWithTheSameLines) {
  const std::vector<inventory::FieldChange> changes = {
      {"cn01", "cpus", "64", "128"}, {"cn01", "os", std::nullopt, "rocky9"},
      {"cn02", "cpus", "64", "128"}, {"cn02", "os", std::nullopt, "rocky9"},
      {"cn10", "cpus", "32", "128"}, {"cn03", "cpus", "64", "128"},
      {"cn03", "os", std::nullopt, "rocky9"}, {"cn04", "aliases", "cn04-ib", std::nullopt},
  };
  EXPECT_EQ(FormatChanges(changes),
            "cn[01-03]:\n  cpus: 64 → 128\n  os: (无) → rocky9\n"
            "cn10:\n  cpus: 32 → 128\n"
            "cn04:\n  aliases: cn04-ib → (无)\n");
}

class SetTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    AddOptions add;
    add.range = "cn[01-03]";
    add.fields.given = {"subnet", "ip"};
    add.fields.subnet = "cluster";
    add.fields.ip = "10.1.0.1";
    ASSERT_FALSE(runAdd(add, *session_));
  }
  SetOptions options(std::string range) {
    SetOptions o;
    o.range = std::move(range);
    o.out = out_;
    return o;
  }
};

// Which nodes: a range or --all, never neither or both; names that do not
// exist refuse the whole command.
TEST_F(SetTest, TargetsAndWhatIsWritten) {
  const std::string before = dump();
  struct Case {
    const char* range;
    bool all;
    const char* want;
  };
  const Case refused[] = {
      {"", false, "必须指定节点范围 (修改全部节点请用 --all)"},
      {"cn01", true, "不能同时指定节点范围和 --all"},
      {"cn[03-04]", false, "节点不存在: cn04"},
  };
  for (const Case& c : refused) {
    SetOptions o = options(c.range);
    o.all = c.all;
    o.fields.given = {"cpus"};
    o.fields.cpus = 8;
    EXPECT_EQ(runSet(o, *session_).message(), c.want) << c.range;
    EXPECT_EQ(dump(), before);
  }

  // The dry run prints what the real run then does.
  SetOptions o = options("");
  o.all = true;
  o.fields.given = {"cpus", "ip"};
  o.fields.cpus = 8;
  o.fields.ip = "10.1.0.101";
  o.dry_run = true;
  ASSERT_FALSE(runSet(o, *session_));
  const std::string preview = printed();
  EXPECT_EQ(preview,
            "cn01:\n  cpus: 0 → 8\n  ip: 10.1.0.1 → 10.1.0.101\n"
            "cn02:\n  cpus: 0 → 8\n  ip: 10.1.0.2 → 10.1.0.102\n"
            "cn03:\n  cpus: 0 → 8\n  ip: 10.1.0.3 → 10.1.0.103\n");
  EXPECT_EQ(dump(), before);
  o.dry_run = false;
  ASSERT_FALSE(runSet(o, *session_));
  EXPECT_EQ(printed(), preview);
  EXPECT_EQ(probe().One("SELECT group_concat(ip) FROM networks"), "10.1.0.101,10.1.0.102,10.1.0.103");
  EXPECT_EQ(probe().One("SELECT group_concat(cpus) FROM nodes"), "8,8,8");
}

// Through the parser (one tree per run, as one process has): the key flags
// exclude each other, a key's number is checked, and an unchanged field is
// no change.
TEST_F(SetTest, ThroughTheParser) {
  const std::pair<cli::Args, const char*> cases[] = {
      {{"node", "set", "cn01", "--public-key", "/k", "--del-public-key", "1"},
       "if any flags in the group [public-key del-public-key] are set none of the others can be; "
       "[del-public-key public-key] were all set"},
      {{"node", "set", "cn01", "--del-public-key", "0"}, "--del-public-key 应为从 1 起的序号: '0'"},
      {{"node", "set", "cn01", "--del-public-key", "1"}, "公钥不存在: 节点 cn01 没有第 1 个公钥"},
      {{"node", "set", "cn01", "cn02"}, "accepts at most 1 arg(s), received 2"},
      {{"node", "set", "cn01", "--cpus", "0"}, ""},
  };
  for (const auto& [args, want] : cases) {
    talvex::test::TestTree tree(talvex::test::SessionFor(config_));
    EXPECT_EQ(tree.Run(args).error.message(), want) << args.back();
  }
}

}  // namespace
}  // namespace talvex::cmd::node
