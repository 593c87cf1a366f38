/*
 * Runs the inventory store against a real database engine and checks its results, its exact
 * refusal messages and what is left in the tables. Small builders make subnets, nodes and whole
 * ranges of nodes, and the fixture gives each test a database with the subnets cluster and ib.
 * Tests of refusals compare a dump of the tables before and after, so even one leftover row shows.
 * The locking tests open further connections to the same database and play the part of other
 * processes.
 */
#include "inventory/store.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "inventory/counting.h"
#include "testing/engine.h"

namespace talvex::inventory {
namespace {

// Every row of every table of the inventory, to tell whether a refused
// operation left the database as it was.
std::vector<std::string> dump(test::TestEngine& db) {
  std::vector<std::string> tables = {"nodes",    "aliases",    "attributes", "bootactions",
                                     "distributions", "firewalls", "networks", "partitions",
                                     "publickeys", "subnets"};
  // Where the ids stand, so that a refused write that used some shows too.
  if (db.type() == db::DBType::SQLite) tables.push_back("sqlite_sequence");
  std::vector<std::string> out;
  for (const std::string& t : tables) {
    // The table name in front tells equal rows of different tables apart, and sorting by the first
    // column gives two dumps the same order.
    for (std::string& r : db.Rows("SELECT * FROM " + t + " ORDER BY 1")) out.push_back(t + (": " + r));
  }
  return out;
}

// The prefix is left alone here: the store derives it from the mask, so a test comparing a whole
// subnet has to fill it in first.
Subnet subnet(std::string name, std::string network, std::string mask, std::string zone = "cluster.local") {
  Subnet s;
  s.name = std::move(name);
  s.zone = std::move(zone);
  s.network = std::move(network);
  s.netmask = std::move(mask);
  return s;
}

// Without an address or a MAC the node gets no interface at all, not an empty one.
NodeRecord node(std::string name, OptText ip = std::nullopt, OptText mac = std::nullopt,
                std::string on = "cluster") {
  NodeRecord r;
  r.node.name = std::move(name);
  if (ip || mac) {
    Interface i;
    i.device = "eth0";
    i.ip = std::move(ip);
    i.mac = std::move(mac);
    i.subnet = std::move(on);
    r.interfaces.push_back(std::move(i));
  }
  return r;
}

// cn[first..first+count) on "cluster", addresses and MACs counted up.
std::vector<NodeRecord> range(int first, int count, const std::string& ip, const std::string& mac) {
  auto ips = CountAddresses(subnet("cluster", "10.1.0.0", "255.255.0.0"), ip, static_cast<size_t>(count));
  auto macs = CountMacs(mac, static_cast<size_t>(count));
  EXPECT_TRUE(ips && macs);
  std::vector<NodeRecord> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(node("cn" + std::to_string(first + i), (*ips)[static_cast<size_t>(i)],
                       (*macs)[static_cast<size_t>(i)]));
  }
  return out;
}

// On the engine TALVEX_TEST_ENGINE names (testing/engine.h): the same cases
// hold on SQLite and on MariaDB.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = test::TestEngine::FromEnvironment();
    // Skipping in SetUp keeps the test body from running, so the bodies may rely on the store
    // being there.
    if (!engine) GTEST_SKIP() << engine.error().message();
    db_ = std::move(*engine);
    // An Error is true when it holds a failure, so ASSERT_FALSE on a call that returns one means
    // that it succeeded.
    ASSERT_FALSE(db_->Create());
    conn_ = db_->Open();
    ASSERT_TRUE(conn_);
    store_ = std::make_unique<Store>(*conn_);
    ASSERT_FALSE(store_->AddSubnet(subnet("cluster", "10.1.0.0", "255.255.0.0")));
    ASSERT_FALSE(store_->AddSubnet(subnet("ib", "10.2.0.0", "255.255.255.0")));
  }

  // Names in list order, separated by blanks, so that one comparison checks both which nodes exist
  // and how they are sorted.
  std::string names() {
    auto list = store_->ListNodes();
    EXPECT_TRUE(list) << list.error().message();
    std::string out;
    if (list)
      for (const NodeSummary& n : *list) out += (out.empty() ? "" : " ") + n.node.name;
    return out;
  }

  bool sqlite() const { return db_->type() == db::DBType::SQLite; }

  // Declared first, so that it goes last, after every connection to it.
  std::unique_ptr<test::TestEngine> db_;
  std::unique_ptr<db::Connection> conn_;
  // Declared last and so destroyed first, while the connection it works on is still open.
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, Subnets) {
  Subnet bmc = subnet("bmc", "172.16.0.0", "255.255.240.0", "bmc.local");
  bmc.mtu = 9000;
  bmc.serve_dns = true;
  ASSERT_FALSE(store_->AddSubnet(bmc));
  // One name may recur in another zone.
  ASSERT_FALSE(store_->AddSubnet(subnet("bmc", "172.17.0.0", "255.255.0.0", "other.local")));

  auto list = store_->ListSubnets();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  bmc.prefix = 20;
  EXPECT_EQ((*list)[0], bmc);
  // The two bmc subnets sort ahead of cluster and ib, which puts cluster at index 2.
  EXPECT_EQ((*list)[2].name, "cluster");
  EXPECT_EQ((*list)[2].prefix, 16);
  EXPECT_EQ((*list)[2].mtu, 1500);

  // A name found in two zones is refused with both zones listed, rather than one of them being
  // picked.
  EXPECT_EQ(store_->GetSubnet("bmc").error().message(),
            "子网名 bmc 属于多个区域: bmc.local, other.local (请指定区域)");
  auto other = store_->GetSubnet("bmc", std::string("other.local"));
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->network, "172.17.0.0");
  EXPECT_EQ(store_->GetSubnet("foo").error().message(), "子网不存在: foo");
}

TEST_F(StoreTest, SubnetRefusals) {
  const std::vector<std::string> before = dump(*db_);
  struct Case {
    Subnet subnet;
    const char* want;
  };
  // Built apart, as the builder takes no MTU; the rest of this subnet is valid, so the MTU alone
  // can be the reason for the refusal.
  Subnet mtu = subnet("j", "10.3.0.0", "255.255.0.0");
  mtu.mtu = 0;
  const Case cases[] = {
      {subnet("x", "10.1.0.5", "255.255.0.0"), "子网地址含有主机位: 10.1.0.5/16 (网络地址应为 10.1.0.0)"},
      {subnet("x", "10.1.0.0", "255.0.255.0"), "子网掩码无效: 255.0.255.0"},
      {subnet("x", "10.1.0", "255.255.0.0"), "子网地址无效: 10.1.0"},
      {subnet("", "10.3.0.0", "255.255.0.0"), "子网名为空"},
      {subnet("cluster", "10.3.0.0", "255.255.0.0"), "子网已存在: cluster (区域 cluster.local)"},
      {mtu, "MTU 无效: 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_->AddSubnet(c.subnet).message(), c.want) << c.subnet.name;
  }
  EXPECT_EQ(dump(*db_), before);
}

// The two nodes hold one interface each on cluster, hence the count of 2 in the message. ib
// carries none and can go at once; cluster can go after its nodes are deleted.
TEST_F(StoreTest, SubnetDeleteRefusedWhileUsed) {
  ASSERT_FALSE(store_->AddNodes(range(1, 2, "10.1.0.1", "52:54:00:00:00:01")));
  EXPECT_EQ(store_->DeleteSubnet("cluster").message(), "子网 cluster 仍有 2 个网络接口在使用, 不能删除");
  EXPECT_EQ(store_->DeleteSubnet("nope").message(), "子网不存在: nope");
  EXPECT_FALSE(store_->DeleteSubnet("ib"));
  ASSERT_EQ(store_->DeleteNodes(std::vector<std::string>{"cn1", "cn2"}).value(), 2);
  EXPECT_FALSE(store_->DeleteSubnet("cluster"));
  EXPECT_TRUE(store_->ListSubnets()->empty());
}

TEST_F(StoreTest, AddRangeAndList) {
  std::vector<NodeRecord> batch = range(9, 3, "10.1.0.254", "52:54:00:00:00:FF");
  batch[0].node.cpus = 64;
  batch[0].node.arch = "x86_64";
  // A second interface: the list shows the first only.
  Interface ib;
  ib.device = "ib0";
  ib.ip = "10.2.0.9";
  ib.subnet = "ib";
  batch[0].interfaces.push_back(ib);
  batch.push_back(node("head"));
  ASSERT_FALSE(store_->AddNodes(batch));

  auto list = store_->ListNodes();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  // Numbers within names sort by value, so cn9 comes before cn10; as plain text it would come last
  // of the three.
  EXPECT_EQ(names(), "cn9 cn10 cn11 head");
  const NodeSummary& cn9 = (*list)[0];
  EXPECT_EQ(cn9.node.cpus, 64);
  EXPECT_EQ(cn9.node.arch, "x86_64");
  EXPECT_EQ(cn9.ip, "10.1.0.254");
  // Given in upper case and read back in lower case: the store keeps one spelling.
  EXPECT_EQ(cn9.mac, "52:54:00:00:00:ff");
  EXPECT_EQ(cn9.subnet, "cluster");
  EXPECT_EQ((*list)[2].ip, "10.1.1.0");
  EXPECT_EQ((*list)[2].mac, "52:54:00:00:01:01");
  EXPECT_EQ((*list)[3].ip, std::nullopt);

  // A name without a node is passed over without an error, and the result follows the list's order
  // rather than that of the request.
  auto some = store_->ListNodes(std::vector<std::string>{"head", "cn10", "nosuch"});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].node.name, "cn10");
  EXPECT_EQ(*store_->NodeNames(), (std::vector<std::string>{"cn9", "cn10", "cn11", "head"}));
}

TEST_F(StoreTest, ForEachNodeWalksTheListInItsOrder) {
  // Names of one width come out as read; cn2 and cn10 need the sort.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"cn03", "cn01", "cn02"}, std::vector<std::string>{"cn10", "cn2", "cn1"}}) {
    std::vector<NodeRecord> batch;
    for (const std::string& n : names) batch.push_back(node(n));
    // Nothing is removed between the two rounds, so after the second one the database holds all
    // six nodes.
    ASSERT_FALSE(store_->AddNodes(batch));
  }
  auto list = store_->ListNodes();
  ASSERT_TRUE(list);
  std::vector<NodeSummary> walked;
  ASSERT_FALSE(store_->ForEachNode([&](const NodeSummary& n) -> Error {
    walked.push_back(n);
    return {};
  }));
  EXPECT_EQ(walked, *list);
  // Ordered by number first: 1, 1, 2, 2, 3, 10. Where the numbers are equal, the name with the
  // leading zero comes first.
  EXPECT_EQ(names(), "cn01 cn1 cn02 cn2 cn03 cn10");
  // Leaves cn01, cn02 and cn03, names of one width, so the stopped walk below covers that case
  // while the full walk above covered the mixed one.
  ASSERT_FALSE(store_->DeleteNodes(std::vector<std::string>{"cn1", "cn2", "cn10"}).error());
  walked.clear();
  const Error stop = store_->ForEachNode([&](const NodeSummary& n) -> Error {
    walked.push_back(n);
    return Errorf("写入失败");
  });
  EXPECT_EQ(stop.message(), "写入失败");
  // The callback's error ends the walk at once and comes back unchanged, so the second node is not
  // handed over.
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].node.name, "cn01");
}

TEST_F(StoreTest, ConflictsRefuseTheWholeBatch) {
  ASSERT_FALSE(store_->AddNodes(range(1, 2, "10.1.0.1", "52:54:00:00:00:01")));
  const std::vector<std::string> before = dump(*db_);

  // Each batch: two good nodes, then the bad one, so that a store which
  // wrote as it went would leave the good ones behind.
  auto batch = [](NodeRecord bad) {
    std::vector<NodeRecord> b = {node("ok1", "10.1.1.1", "52:54:00:00:01:01"),
                                 node("ok2", "10.1.1.2", "52:54:00:00:01:02")};
    b.push_back(std::move(bad));
    return b;
  };
  NodeRecord twoAliases = node("x");
  twoAliases.aliases = {"a", "a"};
  NodeRecord zoneOther = node("x", "10.1.1.9");
  // cluster exists, but not in this zone, so a lookup by name alone would wrongly accept it.
  zoneOther.interfaces[0].zone = "other.local";
  struct Case {
    const char* what;
    std::vector<NodeRecord> records;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"name exists", batch(node("cn2")), "节点已存在: cn2"},
      {"name twice", batch(node("ok1")), "节点名重复: ok1"},
      {"empty name", batch(node("")), "节点名为空"},
      {"address used", batch(node("x", "10.1.0.2")), "地址已被使用: 10.1.0.2 (子网 cluster)"},
      {"address twice", batch(node("x", "10.1.1.2")), "地址重复: 10.1.1.2 (子网 cluster, 节点 ok2 与 x)"},
      {"mac used, other spelling", batch(node("x", std::nullopt, "52-54-00-00-00-02")),
       "MAC 地址已被使用: 52:54:00:00:00:02 (子网 cluster)"},
      {"mac twice", batch(node("x", std::nullopt, "52:54:00:00:01:01")),
       "MAC 地址重复: 52:54:00:00:01:01 (子网 cluster, 节点 ok1 与 x)"},
      {"unknown subnet", batch(node("x", "10.1.1.9", std::nullopt, "foo")), "子网不存在: foo"},
      {"unknown zone", batch(zoneOther), "子网不存在: cluster (区域 other.local)"},
      {"outside", batch(node("x", "10.2.0.1")), "地址不在子网 cluster (10.1.0.0/16) 内: 10.2.0.1"},
      {"broadcast", batch(node("x", "10.1.255.255")),
       "地址是子网 cluster (10.1.0.0/16) 的广播地址: 10.1.255.255"},
      {"bad address", batch(node("x", "10.1.1")), "IP 地址无效: 10.1.1"},
      {"bad mac", batch(node("x", std::nullopt, "52:54:00")), "MAC 地址无效: 52:54:00"},
      {"alias twice", batch(twoAliases), "别名重复: a (节点 x)"},
  };
  for (const Case& c : cases) {
    // The message names the bad record, and the dump then shows that ok1 and ok2 were not written
    // either.
    EXPECT_EQ(store_->AddNodes(c.records).message(), c.want) << c.what;
    EXPECT_EQ(dump(*db_), before) << c.what;
  }
  // The same address on another subnet is no conflict.
  EXPECT_FALSE(store_->AddNodes(std::vector<NodeRecord>{node("y", "10.2.0.2", "52:54:00:00:00:02", "ib")}));
}

// Fills every kind of row a node can have, with the awkward cases among them: an attribute with
// two values, one with none, an empty text in the partition and an interface on no subnet.
NodeRecord fullRecord() {
  NodeRecord r;
  r.node = {"gpu07", 128, 4, 2, "x86_64", "rocky9", "boot", "install"};
  r.aliases = {"gpu07-ib", "g7"};
  r.attributes = {{"gpu", "a100", std::nullopt}, {"gpu", "h100", "old"}, {"role", std::nullopt, std::nullopt}};
  r.boot_action = BootAction{"netboot", "vmlinuz", "initrd.img", "console=ttyS0"};
  r.distributions = {{"rocky", "9.3", "en_US", "9"}};
  r.firewall_rules = {{"ssh", "10.1.0.0/16", 1, std::nullopt, "ssh", "tcp", "ACCEPT", "INPUT", std::nullopt, "admins"}};
  Interface eth;
  eth.device = "eth0";
  eth.ip = "10.1.0.70";
  eth.mac = "52:54:00:00:00:70";
  eth.subnet = "cluster";
  eth.zone = "cluster.local";
  eth.name = "gpu07";
  eth.module = "mlx5_core";
  eth.vlan = 12;
  eth.options = "mtu=9000";
  eth.channel = "1";
  eth.disable_kvm = true;
  Interface loose;  // on no subnet
  loose.device = "bmc";
  loose.ip = "192.0.2.7";
  r.interfaces = {eth, loose};
  r.partitions = {{"/dev/sda1", "", "xfs", "/", "boot", "1", "100G", "2048"}};
  r.public_keys = {{"ssh-ed25519 AAAA key1", "root@head"}, {"ssh-ed25519 AAAA key2", std::nullopt}};
  return r;
}

// Writes down every row a walk hands over, one line each; fails at the
// end of the node after fail_after nodes when that is set.
struct RowLog final : RowWalker {
  // Copies the text and writes NULL for an absent value, so that an absent value and an empty one
  // give different lines.
  static std::string text(Text t) { return t ? std::string(*t) : "NULL"; }
  void Node(const NodeRow& r) override {
    lines.push_back(fmt::format("node {} {} {} {} {} {} {}", r.id, r.name, r.cpus, r.rack, r.rank,
                                text(r.arch), text(r.os)));
  }
  void Alias(std::string_view a) override { lines.push_back(fmt::format("alias {}", a)); }
  void Attribute(std::string_view attr, Text value) override {
    lines.push_back(fmt::format("attribute {} {}", attr, text(value)));
  }
  void BootAction(Text action, Text kernel, Text initrd, Text cmdline) override {
    lines.push_back(
        fmt::format("boot {} {} {} {}", text(action), text(kernel), text(initrd), text(cmdline)));
  }
  void Interface(const InterfaceRow& i) override {
    lines.push_back(fmt::format("interface {} {} {} {} {} {} {}", text(i.device), text(i.ip), text(i.mac),
                                text(i.subnet), text(i.zone), text(i.name),
                                i.vlan ? std::to_string(*i.vlan) : "NULL"));
  }
  void PublicKey(std::string_view k) override { lines.push_back(fmt::format("key {}", k)); }
  Error EndNode() override {
    lines.push_back("end");
    // With 1 the first EndNode brings the count to 0 and fails; with 0 the check is off. The "end"
    // line is written before failing, so the log shows the node that stopped the walk.
    if (fail_after && --fail_after == 0) return Errorf("停");
    return {};
  }
  std::vector<std::string> lines;
  int fail_after = 0;
};

TEST_F(StoreTest, WholeRecordRoundTrip) {
  NodeRecord r = fullRecord();
  NodeRecord given = r;
  given.interfaces[0].mac = "52:54:00:00:00:70";
  // The record is stored without a zone and must come back with cluster.local, as in r, which kept
  // it.
  given.interfaces[0].zone = std::nullopt;  // the name alone finds it
  // gpu07 goes in first but sorts after cn1. That lets the test tell the export, ordered by name,
  // from the row walk, ordered by insertion.
  ASSERT_FALSE(store_->AddNodes(std::vector<NodeRecord>{given, node("cn1", "10.1.0.1")}));
  auto got = store_->GetNode("gpu07");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, r);
  EXPECT_EQ(store_->GetNode("nope").error().message(), "节点不存在: nope");

  auto all = store_->ExportNodes();
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].node.name, "cn1");
  EXPECT_EQ((*all)[1], r);

  // The rows a render reads, walked node by node in the order the nodes
  // were added, NULL kept apart from empty; a failure of the walker ends
  // the walk.
  RowLog log;
  // The walk reads ids 1 and 2 in that order, so gpu07 comes first. A node without a boot action,
  // as cn1, gives no boot line at all instead of one full of NULLs.
  ASSERT_FALSE(store_->WalkNodeRows(log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "node 1 gpu07 128 4 2 x86_64 rocky9",
                           "alias gpu07-ib",
                           "alias g7",
                           "attribute gpu a100",
                           "attribute gpu h100",
                           "attribute role NULL",
                           "boot netboot vmlinuz initrd.img console=ttyS0",
                           "interface eth0 10.1.0.70 52:54:00:00:00:70 cluster cluster.local gpu07 12",
                           "interface bmc 192.0.2.7 NULL NULL NULL NULL NULL",
                           "key ssh-ed25519 AAAA key1",
                           "key ssh-ed25519 AAAA key2",
                           "end",
                           "node 2 cn1 0 0 0 NULL NULL",
                           "interface eth0 10.1.0.1 NULL cluster cluster.local NULL NULL",
                           "end",
                       }));
  log.fail_after = 1;
  log.lines.clear();
  EXPECT_EQ(store_->WalkNodeRows(log).message(), "停");
  EXPECT_EQ(log.lines.back(), "end");
  // A single "end" shows that cn1 was not visited after the failure on gpu07.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "end"), 1);

  // Into a fresh database: the same records come out.
  auto fresh = db_->Another();
  ASSERT_TRUE(fresh) << fresh.error().message();
  auto conn = (*fresh)->Open();
  Store other(*conn);
  // The records must find their subnet by name and zone in the new database, where ids may differ.
  // Only cluster is needed: the second interface of gpu07 is on no subnet.
  ASSERT_FALSE(other.AddSubnet(subnet("cluster", "10.1.0.0", "255.255.0.0")));
  ASSERT_FALSE(other.ImportNodes(*all, false));
  auto again = other.ExportNodes();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *all);

  auto one = store_->ExportNodes(std::vector<std::string>{"gpu07"});
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<NodeRecord>{r});
  // Unlike the list, an export refuses an unknown name, and does so for the whole request.
  EXPECT_EQ(store_->ExportNodes(std::vector<std::string>{"gpu07", "nope"}).error().message(),
            "节点不存在: nope");
}

TEST_F(StoreTest, ImportReplacesWholeOnlyWithUpdate) {
  ASSERT_FALSE(store_->AddNodes(std::vector<NodeRecord>{fullRecord()}));
  // Has the address gpu07 holds already. The import must not count it as used, because the row
  // holding it is replaced.
  NodeRecord slim = node("gpu07", "10.1.0.70");  // the address it had is its own
  slim.node.cpus = 8;
  EXPECT_EQ(store_->ImportNodes(std::vector<NodeRecord>{slim}, false).message(), "节点已存在: gpu07");
  // With update set, one call replaces gpu07 and adds new1, which did not exist.
  ASSERT_FALSE(store_->ImportNodes(std::vector<NodeRecord>{slim, node("new1")}, true));
  auto got = store_->GetNode("gpu07");
  ASSERT_TRUE(got);
  // Read back with the zone filled in; apart from that the stored node equals the slim record,
  // with nothing of the full one merged in.
  slim.interfaces[0].zone = "cluster.local";
  EXPECT_EQ(*got, slim);
  EXPECT_EQ(names(), "gpu07 new1");
  // The replaced node's rows went with it: none are left over.
  EXPECT_EQ(db_->One("SELECT count(*) FROM aliases"), "0");
  // The full record had two interfaces and the slim one has one; new1 has none.
  EXPECT_EQ(db_->One("SELECT count(*) FROM networks"), "1");
}

TEST_F(StoreTest, SetPreviewsThenApplies) {
  ASSERT_FALSE(store_->AddNodes(range(1, 3, "10.1.0.1", "52:54:00:00:00:01")));
  ASSERT_FALSE(store_->AddNodes(std::vector<NodeRecord>{fullRecord()}));
  std::vector<NodeEdit> edits(2);
  edits[0].name = "cn1";
  edits[0].cpus = 32;
  edits[0].arch = "aarch64";
  edits[0].ip = "10.1.0.3";  // cn3's, which cn3 gives up in the same call
  edits[0].add_aliases = {"cn1-ib"};
  edits[0].set_attributes = {{"gpu", "a100"}};
  edits[0].boot_action = BootAction{"local", std::nullopt, std::nullopt, std::nullopt};
  edits[1].name = "cn3";
  edits[1].ip = "10.1.0.9";
  edits[1].mac = "52:54:00:00:00:AA";
  // In the order of the edits and, within one, node columns, interface, aliases, attributes and
  // boot action. The MAC given with AA is expected in lower case.
  const std::vector<FieldChange> want = {
      {"cn1", "cpus", "0", "32"},
      {"cn1", "arch", std::nullopt, "aarch64"},
      {"cn1", "ip", "10.1.0.1", "10.1.0.3"},
      {"cn1", "aliases", std::nullopt, "cn1-ib"},
      {"cn1", "attributes.gpu", std::nullopt, "a100"},
      {"cn1", "boot_action.action", std::nullopt, "local"},
      {"cn3", "ip", "10.1.0.3", "10.1.0.9"},
      {"cn3", "mac", "52:54:00:00:00:03", "52:54:00:00:00:aa"},
  };
  const std::vector<std::string> before = dump(*db_);
  auto preview = store_->SetNodes(edits, false);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(*preview, want);
  // The preview gave the full list of changes and yet left each table as it was, ids included on
  // SQLite.
  EXPECT_EQ(dump(*db_), before);

  auto applied = store_->SetNodes(edits, true);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, want);
  auto cn1 = store_->GetNode("cn1");
  ASSERT_TRUE(cn1);
  EXPECT_EQ(cn1->node.cpus, 32);
  EXPECT_EQ(cn1->interfaces[0].ip, "10.1.0.3");
  EXPECT_EQ(cn1->aliases, std::vector<std::string>{"cn1-ib"});
  EXPECT_EQ(cn1->boot_action->action, "local");
  // Again: nothing left to change.
  EXPECT_TRUE(store_->SetNodes(edits, true)->empty());

  // Keys, attributes and aliases of the full record.
  NodeEdit g;
  g.name = "gpu07";
  g.del_public_keys = {1};
  // "absent" is on neither list of the node and is ignored, while gpu removes both of its rows and
  // shows them as one change, "a100, h100".
  g.del_attributes = {"gpu", "absent"};
  g.del_aliases = {"g7", "absent"};
  g.arch = "";
  auto r = store_->SetNodes(std::vector<NodeEdit>{g}, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<FieldChange>{{"gpu07", "arch", "x86_64", std::nullopt},
                                          {"gpu07", "aliases", "g7", std::nullopt},
                                          {"gpu07", "attributes.gpu", "a100, h100", std::nullopt},
                                          {"gpu07", "public_keys", "ssh-ed25519 AAAA key1", std::nullopt}}));
  auto gpu = store_->GetNode("gpu07");
  // Two keys less the first leaves key2; three attribute rows less the two of gpu leaves role.
  EXPECT_EQ(gpu->public_keys.size(), 1u);
  EXPECT_EQ(gpu->attributes.size(), 1u);
  EXPECT_EQ(gpu->node.arch, std::nullopt);
}

TEST_F(StoreTest, SetRefusals) {
  ASSERT_FALSE(store_->AddNodes(range(1, 3, "10.1.0.1", "52:54:00:00:00:01")));
  const std::vector<std::string> before = dump(*db_);
  // Each edit also carries a valid change of cpus, so a store that wrote before checking
  // everything would be caught by the dump.
  auto edit = [](std::string name) {
    NodeEdit e;
    e.name = std::move(name);
    e.cpus = 8;
    return e;
  };
  NodeEdit taken = edit("cn1");
  // The address of cn2. The case puts an edit of cn2 in front, but that one changes cpus alone, so
  // cn2 keeps its address and the conflict stands.
  taken.ip = "10.1.0.2";
  NodeEdit moved = edit("cn1");
  moved.subnet = "ib";  // keeps 10.1.0.1, which is not on ib
  NodeEdit key = edit("cn1");
  key.del_public_keys = {1};
  struct Case {
    std::vector<NodeEdit> edits;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{edit("cn1"), edit("nope")}, "节点不存在: nope"},
      {{edit("cn1"), edit("cn1")}, "节点名重复: cn1"},
      {{edit("cn2"), taken}, "地址已被使用: 10.1.0.2 (子网 cluster)"},
      {{moved}, "地址不在子网 ib (10.2.0.0/24) 内: 10.1.0.1"},
      {{key}, "公钥不存在: 节点 cn1 没有第 1 个公钥"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_->SetNodes(c.edits, true).error().message(), c.want);
    // The preview has to refuse with the same message as the real call.
    EXPECT_EQ(store_->SetNodes(c.edits, false).error().message(), c.want);
    EXPECT_EQ(dump(*db_), before) << c.want;
  }
}

TEST_F(StoreTest, DeleteRemovesEveryRowOrNothing) {
  ASSERT_FALSE(store_->AddNodes(std::vector<NodeRecord>{fullRecord(), node("cn1", "10.1.0.1")}));
  const std::vector<std::string> before = dump(*db_);
  EXPECT_EQ(store_->DeleteNodes(std::vector<std::string>{"gpu07", "nope"}).error().message(),
            "节点不存在: nope");
  EXPECT_EQ(dump(*db_), before);
  // A name given twice is deleted and counted once.
  auto n = store_->DeleteNodes(std::vector<std::string>{"gpu07", "gpu07"});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(names(), "cn1");
  for (const char* t : {"aliases", "attributes", "bootactions", "distributions", "firewalls", "partitions",
                        "publickeys"}) {
    EXPECT_EQ(db_->One(std::string("SELECT count(*) FROM ") + t), "0") << t;
  }
  // The row left is the one of cn1; both interfaces of gpu07 are gone.
  EXPECT_EQ(db_->One("SELECT count(*) FROM networks"), "1");
}

TEST_F(StoreTest, LockedDatabaseFailsPastTheBusyTimeout) {
  if (!sqlite()) GTEST_SKIP() << "SQLite's lock on the whole file; MariaDB locks rows (next case)";
  auto holder = db_->Open();
  // Holds the write lock until the Rollback near the end, so the writes in between cannot get it.
  ASSERT_FALSE(holder->Begin(db::TransactionMode::kImmediate));
  auto conn = db_->Open({.lock_wait_ms = 100});
  Store store(*conn);
  const auto start = std::chrono::steady_clock::now();
  const Error e = store.AddNodes(std::vector<NodeRecord>{node("cn1")});
  // Far above the wait of 100 ms, to allow for a slow machine, but low enough to show that the
  // wait is bounded.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(e.message(), "数据库被锁定: database is locked (另一个进程正在写入, 请稍后重试)");
  // 18 is a count of bytes: the six characters compared take three bytes each in UTF-8.
  EXPECT_EQ(store.AddSubnet(subnet("x", "10.9.0.0", "255.255.0.0")).message().substr(0, 18), "数据库被锁定");
  EXPECT_EQ(store.DeleteNodes(std::vector<std::string>{"cn1"}).error().message().substr(0, 18), "数据库被锁定");
  // Readers are not kept out by a writer.
  EXPECT_TRUE(store.ListNodes());
  // A preview asks for no write lock, so it gets through while the holder still has it.
  EXPECT_TRUE(store.SetNodes(std::vector<NodeEdit>{}, false));
  ASSERT_FALSE(holder->Rollback());
  // The same store works again once the lock is gone; the failures above left its connection
  // usable.
  EXPECT_FALSE(store.AddNodes(std::vector<NodeRecord>{node("cn1")}));
}

// Another head node in the middle of adding the same name holds its row:
// the write waits for it past the lock wait timeout and then fails as on
// SQLite, while readers go on.
TEST_F(StoreTest, RowLockedPastTheLockWaitTimeout) {
  if (sqlite()) GTEST_SKIP() << "MariaDB's row locks; SQLite's file lock is the case before";
  auto holder = db_->Open();
  ASSERT_FALSE(holder->Begin(db::TransactionMode::kImmediate));
  // Not committed, so the other connection has to wait for this row to learn whether the name cn1
  // is taken.
  ASSERT_FALSE(holder->ExecScript("INSERT INTO nodes (name, cpus, rack, `rank`) VALUES ('cn1', 0, 0, 0)"));
  auto conn = db_->Open({.lock_wait_ms = 1000});
  Store store(*conn);
  const auto start = std::chrono::steady_clock::now();
  const Error e = store.AddNodes(std::vector<NodeRecord>{node("cn1")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(e.message().starts_with("数据库被锁定: Lock wait timeout exceeded")) << e.message();
  // The uncommitted row holds up a writer of that name but not a plain read.
  EXPECT_TRUE(store.ListNodes());
  ASSERT_FALSE(holder->Rollback());
  // The rollback took the holder's cn1 with it, so the name is free and the add succeeds.
  EXPECT_FALSE(store.AddNodes(std::vector<NodeRecord>{node("cn1")}));
}

TEST_F(StoreTest, ReadOnlyDatabaseSaysSo) {
  ASSERT_FALSE(store_->AddNodes(std::vector<NodeRecord>{node("cn1")}));
  auto conn = db_->Open({.lock_wait_ms = 100, .read_only = true});
  Store store(*conn);
  const Error e = store.AddNodes(std::vector<NodeRecord>{node("cn2")});
  // rfind with position 0 can match at the start alone, which makes this a test for the prefix;
  // the engine's own text after it may differ.
  EXPECT_EQ(e.message().rfind("数据库为只读: ", 0), 0u) << e.message();
  EXPECT_EQ(names(), "cn1");
  EXPECT_TRUE(store.ListNodes());
}

// Two writers at once, each on its own connection as two processes would
// be: the lock puts them one after the other, and the later one's checks
// see the earlier one's rows.
TEST_F(StoreTest, ConcurrentWritersNeverHalfAdd) {
  struct Run {
    std::vector<NodeRecord> a, b;
    bool both;          // whether both succeed
    size_t want_nodes;  // in the database after both
  };
  const Run runs[] = {
      // The same range twice: one wins, the other is refused whole.
      {range(1, 300, "10.1.0.1", "52:54:00:00:00:01"), range(1, 300, "10.1.0.1", "52:54:00:00:00:01"), false, 300},
      // Other names, same addresses.
      {range(1001, 300, "10.1.4.1", "52:54:00:01:00:01"), range(2001, 300, "10.1.4.1", "52:54:00:02:00:01"),
       false, 600},
      // Nothing shared: both succeed.
      {range(3001, 300, "10.1.8.1", "52:54:00:03:00:01"), range(4001, 300, "10.1.12.1", "52:54:00:04:00:01"),
       true, 1200},
  };
  for (const Run& run : runs) {
    // Each thread writes its own Error, and both are read after the joins, so they need no lock.
    Error ea, eb;
    std::thread ta([&] {
      auto c = db_->Open();
      ea = Store(*c).AddNodes(run.a);
    });
    std::thread tb([&] {
      auto c = db_->Open();
      eb = Store(*c).AddNodes(run.b);
    });
    ta.join();
    tb.join();
      EXPECT_EQ(db_->One("SELECT count(*) FROM nodes"), std::to_string(run.want_nodes));
    // Each node of a range has one interface, so both tables must show the same count. A
    // half-added batch would put one of them off.
    EXPECT_EQ(db_->One("SELECT count(*) FROM networks"), std::to_string(run.want_nodes));
    if (run.both) {
      EXPECT_FALSE(ea) << ea.message();
      EXPECT_FALSE(eb) << eb.message();
    } else {
      // Exactly one of the two must fail; which one depends on the timing, so the test does not
      // say.
      EXPECT_NE(bool(ea), bool(eb)) << ea.message() << " / " << eb.message();
      const std::string msg = ea ? ea.message() : eb.message();
      // The loser is refused over a name in the first run and over an address from 10.1.4. in the
      // second, since names and MACs differ there.
      EXPECT_TRUE(msg.starts_with("节点已存在: cn") || msg.starts_with("地址已被使用: 10.1.4.")) << msg;
    }
  }
}

}  // namespace
}  // namespace talvex::inventory

namespace talvex::inventory {
namespace {

// The subnets of an export file come in with its nodes, in one transaction:
// a new one is added, a matching one is reused, a different one refuses the
// whole import.
TEST_F(StoreTest, ImportBringsItsSubnets) {
  Subnet bmc = subnet("bmc", "172.16.0.0", "255.255.0.0");
  NodeRecord onBmc = node("cn1", std::string("172.16.0.1"), std::nullopt, "bmc");
  // Covers two of the cases in one call: bmc is new and gets added, while cluster equals the
  // stored one and is reused. The node then finds bmc, which did not exist before the call.
  ASSERT_FALSE(store_->ImportNodes(std::vector<Subnet>{bmc, subnet("cluster", "10.1.0.0", "255.255.0.0")},
                                   std::vector<NodeRecord>{onBmc}, false));
  EXPECT_EQ(store_->GetSubnet("bmc")->network, "172.16.0.0");

  const auto before = dump(*db_);
  Subnet other = subnet("cluster", "10.9.0.0", "255.255.0.0");
  // The valid subnet "new" comes before the one that differs, so the unchanged dump below shows
  // that it was not left behind.
  EXPECT_EQ(store_->ImportNodes(std::vector<Subnet>{subnet("new", "10.8.0.0", "255.255.0.0"), other},
                                std::vector<NodeRecord>{node("cn2")}, false)
                .message(),
            "子网 cluster (区域 cluster.local) 与数据库中的不同: 导入 10.9.0.0/255.255.0.0 MTU 1500, "
            "数据库 10.1.0.0/255.255.0.0 MTU 1500");
  EXPECT_EQ(dump(*db_), before);
}

}  // namespace
}  // namespace talvex::inventory
