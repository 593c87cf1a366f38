/*
 * Exercises node add against a scratch inventory, mostly through runAdd with hand-built options
 * and once through the parser. Refusals are checked by comparing a dump of the database before and
 * after, successes by querying the tables directly. The options helper stands in for the parser,
 * so it must mark flags as given as well as fill in their values.
 */
#include "cmd/node/add.h"

#include <gtest/gtest.h>

#include "cmd/node/test_inventory.h"

namespace talvex::cmd::node {
namespace {

using talvex::test::InventoryTest;

// Each key is recorded in given, but just the five named below also set a value; other fields,
// such as cpus, are set by the test itself. Repeating attr adds to its list, while a repeated
// single-value key keeps the last.
AddOptions options(std::string range, std::vector<std::pair<std::string, std::string>> flags,
                   std::vector<std::string> aliases = {}) {
  AddOptions o;
  o.range = std::move(range);
  for (auto& [k, v] : flags) {
    o.fields.given.insert(k);
    if (k == "subnet") o.fields.subnet = v;
    if (k == "ip") o.fields.ip = v;
    if (k == "mac") o.fields.mac = v;
    if (k == "attr") o.fields.attrs.push_back(v);
    if (k == "kernel") o.fields.kernel = v;
  }
  o.aliases = std::move(aliases);
  return o;
}

// Every refusal leaves the database as it was; the first of a range's
// conflicts is the one named.
TEST_F(InventoryTest, AddRefusesBadInputAndWritesNothing) {
  ASSERT_FALSE(runAdd(options("cn[01-02]", {{"subnet", "cluster"}, {"ip", "10.1.0.1"}, {"mac", "52:54:00:00:00:01"}}),
                      *session_));
  const std::string before = dump();
  struct Case {
    AddOptions opts;
    const char* want;
  };
  // In cn[00-01] the name cn00 is free, so the refusal names cn01. A MAC count starting at 00
  // gives cn03 a free one and cn04 the one ending in 01, held by cn01. An empty want asks for an
  // error without fixing its text.
  const Case cases[] = {
      {options("cn[03-04]", {{"subnet", "nosuch"}, {"ip", "10.1.0.3"}}), "子网不存在: nosuch"},
      {options("cn[03-04]", {{"subnet", "cluster"}}), "--subnet 与 --ip 必须同时指定"},
      {options("cn[03-04]", {{"ip", "10.1.0.3"}}), "--subnet 与 --ip 必须同时指定"},
      {options("cn[00-01]", {}), "节点已存在: cn01"},
      {options("cn[03-04],cn03", {}), "节点名重复: cn03"},
      {options("cn[03-04]", {{"subnet", "cluster"}, {"ip", "10.1.0.0"}}), ""},
      {options("cn[03-04]", {{"subnet", "cluster"}, {"ip", "10.1.0.2"}}), "地址已被使用: 10.1.0.2 (子网 cluster)"},
      {options("cn[03-04]", {{"subnet", "cluster"}, {"ip", "10.1.0.5"}, {"mac", "52:54:00:00:00:00"}}),
       "MAC 地址已被使用: 52:54:00:00:00:01 (子网 cluster)"},
      {options("cn[03-04]", {{"mac", "52:54:00:00:00"}}), ""},
      {options("cn[03-04]", {{"attr", "gpu"}}), "属性格式错误: 'gpu' (应为 KEY=VALUE)"},
      {options("cn[03-04]", {{"attr", "=x"}}), "属性名为空: '=x' (应为 KEY=VALUE)"},
      {options("cn[04-03]", {}), "主机范围 'cn[04-03]'"},
      {options("cn[03-04]", {}, {"bmc"}), "别名 'bmc' 不含 %s, 只能用于单个节点 (范围有 2 个节点)"},
      {options("cn[03-04]", {}, {"%s_ib"}), "别名不是有效的主机名: 'cn03_ib'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts.range + " " + c.want);
    const Error err = runAdd(c.opts, *session_);
    ASSERT_TRUE(err);
    // Compared as a prefix, so a case may give just the start of a message, as the one for
    // cn[04-03] does.
    EXPECT_TRUE(err.message().starts_with(c.want)) << err.message();
    EXPECT_EQ(dump(), before);
  }
}

// What one command line makes: counted addresses, expanded aliases, the
// attributes and the boot action on every node.
TEST_F(InventoryTest, AddMakesOneRecordPerName) {
  AddOptions o = options("cn[09-11]", {{"subnet", "cluster"}, {"ip", "10.1.0.254"}, {"mac", "52:54:00:00:00:FF"},
                                       {"attr", "gpu=a100"}, {"kernel", "vmlinuz"}},
                         {"%s-ib", "%s.ib.local"});
  o.fields.cpus = 64;
  ASSERT_FALSE(runAdd(o, *session_));
  talvex::test::SQLiteProbe p = probe();
  // No device is given, so eth0 here is the default.
  EXPECT_EQ(p.Rows("SELECT n.name, n.cpus, w.ip, w.mac, w.device FROM nodes n JOIN networks w ON w.node_id = n.id"
                   " ORDER BY n.id"),
            (std::vector<std::string>{"cn09|64|10.1.0.254|52:54:00:00:00:ff|eth0",
                                      "cn10|64|10.1.0.255|52:54:00:00:01:00|eth0",
                                      "cn11|64|10.1.1.0|52:54:00:00:01:01|eth0"}));
  EXPECT_EQ(p.One("SELECT group_concat(alias, ' ') FROM aliases"),
            "cn09-ib cn09.ib.local cn10-ib cn10.ib.local cn11-ib cn11.ib.local");
  EXPECT_EQ(p.One("SELECT count(*) FROM attributes WHERE attr = 'gpu' AND value = 'a100'"), "3");
  // A kernel alone is enough to make a boot action, whose action column stays null.
  EXPECT_EQ(p.One("SELECT count(*) FROM bootactions WHERE kernel = 'vmlinuz' AND action IS NULL"), "3");

  // A plain alias is one node's.
  ASSERT_FALSE(runAdd(options("head", {}, {"login"}), *session_));
  EXPECT_EQ(p.One("SELECT count(*) FROM aliases WHERE alias = 'login'"), "1");
}

// Through the parser: repeatable flags keep every value, and the command
// needs its range.
TEST_F(InventoryTest, AddThroughTheParser) {
  // The session moves into the tree, so session_ must not be used after this line; the probe reads
  // the database on its own.
  talvex::test::TestTree tree(std::move(session_));
  EXPECT_EQ(tree.Run({"node", "add"}).error.message(), "accepts 1 arg(s), received 0");
  const cli::RunOutput r = tree.Run({"node", "add", "gpu[1-2]", "--alias", "%s-ib", "--alias", "%s-bmc", "--attr",
                                     "a=1", "--attr", "b=2", "--rack", "3"});
  ASSERT_FALSE(r.error) << r.err;
  talvex::test::SQLiteProbe p = probe();
  // Two patterns on two nodes make four aliases, and likewise two attributes make four rows. Had a
  // repeated flag kept just its last value, both counts would be 2.
  EXPECT_EQ(p.One("SELECT count(*) FROM aliases"), "4");
  EXPECT_EQ(p.One("SELECT count(*) FROM attributes"), "4");
  EXPECT_EQ(p.One("SELECT group_concat(rack) FROM nodes"), "3,3");
}

}  // namespace
}  // namespace talvex::cmd::node
