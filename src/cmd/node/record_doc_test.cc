/*
 * Checks that inventory records survive a trip through YAML and CSV and that bad input is refused
 * with an exact message. One fixture, a node with a row in every table, feeds both round trips:
 * records become a document or table, then text, and the readers turn that text back into records
 * to compare. A default record with just a name goes along as the sparse opposite. The refusal
 * tests compare whole messages, apart from the long header one, so rewording a message in the
 * readers means changing it here too.
 */
#include "cmd/node/record_doc.h"

#include <gtest/gtest.h>

#include "tabular/table.h"
#include "tabular/yaml.h"

namespace talvex::cmd::inventory_cmd {
namespace {

namespace inv = talvex::inventory;

// A node with a row in every table, attributes stored twice and with a
// shadow value, texts that need quoting.
inv::NodeRecord full() {
  inv::NodeRecord r;
  r.node = {"cn01", 64, 2, 3, "x86_64", std::nullopt, "boot", std::nullopt};
  // A bare yes can be read as a boolean in YAML, so this alias comes back as text only if the
  // writer and reader agree on quoting.
  r.aliases = {"cn01-ib", "yes"};
  r.attributes = {{"gpu", "a100", std::nullopt}, {"bmc", "admin", "s3cret"}, {"tag", "a", std::nullopt},
                  {"tag", std::nullopt, std::nullopt}, {"note", "12:30 # not a comment", std::nullopt}};
  r.boot_action = inv::BootAction{"install", "vmlinuz", std::nullopt, "console=ttyS0,115200"};
  r.distributions = {{"rocky", "9.3", std::nullopt, "9"}};
  r.firewall_rules = {{"ssh", "any", 1, std::nullopt, "ssh", "tcp", "ACCEPT", std::nullopt, std::nullopt, "a\nb"}};
  inv::Interface i;
  i.device = "eth0";
  i.ip = "10.1.0.1";
  i.mac = "52:54:00:00:00:01";
  i.subnet = "cluster";
  i.zone = "cluster.local";
  i.vlan = 12;
  i.disable_kvm = true;
  // The second interface has nothing set, so a list entry made up of defaults must survive as an
  // entry and not vanish.
  r.interfaces = {i, inv::Interface{}};
  r.partitions = {{"sda1", "", "xfs", "/", "boot", "1", "100G", "2048"}};
  r.public_keys = {{"ssh-ed25519 AAAA x@y", std::nullopt}, {"ssh-rsa BBBB", "old"}};
  return r;
}

TEST(RecordDocTest, WhatIsWrittenReadsBackTheSame) {
  InventoryDoc doc;
  inv::Subnet s{"cluster", "cluster.local", "10.1.0.0", "255.255.0.0", 16, 9000, true};
  doc.subnets = {s};
  doc.nodes = {full(), inv::NodeRecord{}};
  doc.nodes[1].node.name = "cn2";
  const std::string text = tabular::WriteYAML(InventoryValue(doc));
  Result<yaml::Node> root = yaml::Parse(text);
  ASSERT_TRUE(root) << root.error().message();
  Result<InventoryDoc> back = ReadInventory(*root, "f.yaml");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->nodes, doc.nodes);
  ASSERT_EQ(back->subnets.size(), 1u);
  EXPECT_EQ(back->subnets[0].mtu, 9000);
  EXPECT_TRUE(back->subnets[0].serve_dns);
  // Subnets are compared field by field only for mtu and serve_dns; writing the result again and
  // matching the text covers the rest of what the document holds.
  EXPECT_EQ(tabular::WriteYAML(InventoryValue(*back)), text);
}

// The first wrong field is named with its line.
TEST(RecordDocTest, RefusalsNameLineAndField) {
  struct Case {
    const char* yaml;
    const char* want;
  };
  const Case cases[] = {
      {"nodes:\n  - name: a\n    cpus: x\n", "f.yaml 第 3 行: 字段 nodes[0](a).cpus: 应为整数, 实为 'x'"},
      {"nodes:\n  - name: a\n    cpu: 1\n", "f.yaml 第 3 行: 字段 nodes[0].cpu: 未知字段"},
      {"nodes:\n  - cpus: 1\n", "f.yaml 第 2 行: 字段 nodes[0].name: 缺少该字段"},
      {"nodes:\n  - name: a\n  - name: b\n    interfaces:\n      - ip: [1]\n",
       "f.yaml 第 5 行: 字段 nodes[1](b).interfaces[0].ip: 应为文本"},
      {"nodes:\n  - name: a\n    interfaces:\n      - disable_kvm: yes\n",
       "f.yaml 第 4 行: 字段 nodes[0](a).interfaces[0].disable_kvm: 应为 true 或 false, 实为 'yes'"},
      {"nodes: a\n", "f.yaml 第 1 行: 字段 nodes: 应为列表"},
      {"subnets:\n  - name: s\n    network: 10.0.0.0\n    zone: z\n",
       "f.yaml 第 2 行: 字段 subnets[0].netmask: 缺少该字段"},
  };
  for (const Case& c : cases) {
    Result<yaml::Node> root = yaml::Parse(c.yaml);
    // The YAML itself must parse, so that the refusal comes from ReadInventory and not from the
    // parser.
    ASSERT_TRUE(root) << c.yaml;
    Result<InventoryDoc> doc = ReadInventory(*root, "f.yaml");
    EXPECT_EQ(doc.error().message(), c.want) << c.yaml;
  }
}

TEST(RecordDocTest, CSVKeepsTheFlatFieldsAndOneInterface) {
  std::vector<inv::NodeRecord> nodes = {full(), inv::NodeRecord{}};
  nodes[1].node.name = "cn2";
  nodes[1].node.arch = "";
  const std::string csv = tabular::WriteCSV(NodesTable(nodes));
  Result<std::vector<inv::NodeRecord>> back = ReadNodesCSV(csv, "f.csv");
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].node, nodes[0].node);
  // The fixture has two interfaces and a row has room for the first alone, hence one here; the
  // node without interfaces must not gain an empty one.
  ASSERT_EQ((*back)[0].interfaces.size(), 1u);
  EXPECT_EQ((*back)[0].interfaces[0].ip, "10.1.0.1");
  EXPECT_EQ((*back)[1].node, nodes[1].node) << "an empty text stays apart from null";
  EXPECT_TRUE((*back)[1].interfaces.empty());

  // Reusing the written header gets the next two inputs past the header check, so that their
  // second line is what fails.
  const std::string head = csv.substr(0, csv.find('\n') + 1);
  EXPECT_EQ(ReadNodesCSV(head + "a,1,2\n", "f.csv").error().message(), "f.csv 第 2 行: 应有 13 个字段, 实有 3 个");
  EXPECT_EQ(ReadNodesCSV(head + ",1,2,3,,,,,,,,,\n", "f.csv").error().message(), "f.csv 第 2 行: 字段 name: 缺少节点名");
  EXPECT_TRUE(ReadNodesCSV("name,ip\n", "f.csv").error().message().starts_with("f.csv 第 1 行: 表头应为 name,cpus,"));
}

}  // namespace
}  // namespace talvex::cmd::inventory_cmd
