// tmpl render from the inventory: a database of three nodes on two subnets,
// the templates from files with relative paths below a scratch root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/test_tree.h"
#include "cmd/tmpl/inventory_context.h"
#include "cmd/tmpl/render.h"
#include "db/sqlite_connection.h"
#include "inventory/store.h"
#include "testing/database.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd::tmpl {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also proves that the file exists.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty mac leaves the field as it was constructed instead of storing an empty address, which
// is how n1's ib0 below is made without one.
inventory::Interface iface(const char* device, const char* ip, const char* mac, const char* subnet) {
  inventory::Interface f;
  f.device = device;
  f.ip = ip;
  if (*mac) f.mac = mac;
  f.subnet = subnet;
  return f;
}

// Each test starts from a freshly filled database and a configuration that points to it. Tests
// call render(), which leaves stdout in the caller's string and stderr in err_.
class RenderInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store's calls return an Error that is true on failure, so ASSERT_FALSE here and below
    // means that the step succeeded.
    ASSERT_FALSE(db_.Create());
    config_ = db_.root().Write("talvex.yaml", "db:\n  path: " + db_.dir() + "\n  name: talvex.db\n");
    db::SQLiteOptions o;
    // Create() above must already have made the file, because this connection is not allowed to.
    o.create = false;
    auto conn = db::SQLiteConnection::Open(db_.file(), o);
    ASSERT_TRUE(conn) << conn.error().message();
    inventory::Store store(**conn);
    // Both subnets are stored with prefix 0, yet the renders below expect mgmt/24 and ib/16, the
    // lengths of the two netmasks.
    inventory::Subnet mgmt{"mgmt", "hpc.example", "10.1.0.0", "255.255.255.0", 0, 1500, true};
    inventory::Subnet ib{"ib", "ib.hpc.example", "10.2.0.0", "255.255.0.0", 0, 2044, false};
    ASSERT_FALSE(store.AddSubnet(mgmt));
    ASSERT_FALSE(store.AddSubnet(ib));
    std::vector<inventory::NodeRecord> nodes(3);
    // Stored out of natural order: renders follow the node list's order.
    const char* names[] = {"n10", "n2", "n1"};
    for (size_t i = 0; i < 3; ++i) {
      nodes[i].node.name = names[i];
      nodes[i].node.cpus = 8 * static_cast<int64_t>(i + 1);
      const std::string host = std::string(names[i]).substr(1);
      nodes[i].interfaces.push_back(iface("eth0", ("10.1.0." + host).c_str(), ("52:54:00:00:00:" + std::string(host.size() < 2 ? "0" : "") + host).c_str(), "mgmt"));
    }
    // Index 2 is n1. It alone has a second interface, so a render of n1 has to settle on one of
    // two addresses, and the tests expect the one on mgmt.
    nodes[2].aliases = {"login"};
    nodes[2].attributes = {{"gpu", "a100", std::nullopt}};
    nodes[2].interfaces.push_back(iface("ib0", "10.2.0.1", "", "ib"));
    ASSERT_FALSE(store.AddNodes(nodes));
  }

  // Runs the render of `tmpl` (a template file's text) with `o`; stdout in `out`.
  Error render(RenderOptions o, const std::string& tmpl, std::string* out, bool with_db = true) {
    // The name is only a placeholder, since the file takes the place of the catalogue. Each call
    // overwrites the same t.yaml, so a test can render several templates in turn.
    o.name = "t";
    o.file = dir_.Write("t.yaml", tmpl);
    // A default Session holds no configuration, so the render has no database to find.
    auto session = with_db ? talvex::test::SessionFor(config_) : std::make_unique<Session>();
    // googletest allows one capture of each stream at a time, so both must be ended below before
    // anything returns or a second render starts.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Error e = runRender(o, *session);
    *out = testing::internal::GetCapturedStdout();
    // Replaced on every call: a test that renders twice must check err_ before the second run.
    err_ = testing::internal::GetCapturedStderr();
    return e;
  }

  talvex::test::TestDatabase db_;
  talvex::test::ScratchDir dir_;
  std::string config_;
  std::string err_;
};

// Puts the node's own values and the whole cluster on one line. Every listed node or subnet brings
// its own leading space, so without a database the line simply ends after the CPU count.
constexpr const char* kList = R"(stages:
  post:
    - type: script
      content: "{{ .Node.Hostname }} {{ .Node.IP }} {{ .Node.Domain }} {{ .Node.CPUs }}{{ range .Cluster.Nodes }} {{ .Hostname }}{{ end }}{{ range .Cluster.Subnets }} {{ .Name }}/{{ .Prefix }}{{ end }}"
)";

// The same template for one node from the flags, one from the inventory
// with a flag over it, and with no database at all.
TEST_F(RenderInventoryTest, OneNode) {
  struct Case {
    const char* what;
    bool with_db;
    RenderOptions opts;
    const char* line;
  };
  // Only the hostname is set, so the IP prints as nothing and leaves two spaces after x, the
  // domain is the option's default and the CPU count is 0.
  RenderOptions flags;
  flags.hostname = "x";
  RenderOptions node;
  node.node = "n1";
  RenderOptions over = node;
  over.ip = "192.0.2.9";
  // The set, not the field's value, marks a flag as given. The domain field still holds its
  // default cluster.local here, but as it is not in the set the inventory's hpc.example is
  // printed.
  over.given = {"ip"};
  const Case cases[] = {
      {"flags, the inventory beside", true, flags, "x  cluster.local 0 n1 n2 n10 ib/16 mgmt/24"},
      {"a node of the inventory", true, node, "n1 10.1.0.1 hpc.example 24 n1 n2 n10 ib/16 mgmt/24"},
      {"a flag over its value", true, over, "n1 192.0.2.9 hpc.example 24 n1 n2 n10 ib/16 mgmt/24"},
      {"no database", false, flags, "x  cluster.local 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    RenderOptions o = c.opts;
    o.output = dir_ / "root";
    Error e = render(o, kList, &out, c.with_db);
    ASSERT_FALSE(e) << e.message();
    // The script markers and newlines are part of the search, so extra text before or after the
    // expected line fails the test too.
    EXPECT_NE(out.find("# --- 脚本开始 ---\n" + std::string(c.line) + "\n# --- 脚本结束 ---\n"), std::string::npos) << out;
  }
}

// A render never creates the database, and one that must read it says so.
TEST_F(RenderInventoryTest, NoDatabaseFile) {
  talvex::test::ScratchDir other;
  // The configured folder lib does not exist either, so creating a database would have to create
  // the folder first, and the check at the end of the loop would see it.
  const std::string cfg = other.Write("talvex.yaml", "db:\n  path: " + (other / "lib") + "\n  name: talvex.db\n");
  // Without --node the absent database is tolerated and the render succeeds from the flags. With
  // --node the same absence is an error, even though a hostname is set.
  for (bool from_inventory : {false, true}) {
    RenderOptions o;
    o.name = "t";
    o.file = dir_.Write("t.yaml", kList);
    o.hostname = "x";
    if (from_inventory) o.node = "n1";
    auto session = talvex::test::SessionFor(cfg);
    testing::internal::CaptureStdout();
    Error e = runRender(o, *session);
    testing::internal::GetCapturedStdout();
    if (from_inventory)
      EXPECT_EQ(e.message(), "读取节点清单失败: 数据库文件不存在: " + (other / "lib/talvex.db") + ", 请先初始化.");
    else
      EXPECT_FALSE(e) << e.message();
    EXPECT_FALSE(stdfs::exists(other / "lib"));
  }
}

// The unknown field Nope sits in a branch that only n2 enters, so one template renders for n1 and
// n10 and fails for n2.
constexpr const char* kPerNode = R"(stages:
  post:
    - type: file
      path: /etc/node.conf
      content: "{{ .Node.Hostname }} {{ if eq .Node.Hostname \"n2\" }}{{ .Node.Nope }}{{ end }}"
    - type: file
      path: rel/x
      content: "{{ .Node.IP }}"
    - type: script
      content: "echo {{ .Node.Hostname }}"
)";

// Every node's files under OUTPUT/NODE, absolute paths included; a node
// that fails is reported and the others are still written.
TEST_F(RenderInventoryTest, ManyNodes) {
  RenderOptions o;
  o.all_nodes = true;
  o.output = dir_ / "out";
  std::string out;
  Error e = render(o, kPerNode, &out);
  EXPECT_EQ(e.exit_status(), 1);
  // The trailing space comes from the template text before the condition, which yields nothing for
  // n1.
  EXPECT_EQ(readAll(dir_ / "out/n1/etc/node.conf"), "n1 ");
  EXPECT_EQ(readAll(dir_ / "out/n1/rel/x"), "10.1.0.1");
  EXPECT_EQ(readAll(dir_ / "out/n10/etc/node.conf"), "n10 ");
  // n2 fails while its template is rendered, before any of its files is written, so not even its
  // folder appears.
  EXPECT_FALSE(stdfs::exists(dir_ / "out/n2"));
  // For the same reason n2's heading is followed directly by n10's, with no stage line in between.
  EXPECT_TRUE(out.starts_with(">>> 节点 n1\n>>> 执行 post 阶段\n# --- 脚本开始 ---\necho n1\n# --- 脚本结束 ---\n>>> 节点 n2\n>>> 节点 n10\n"))
      << out;
  EXPECT_TRUE(out.ends_with("❌ 3 个节点中 1 个渲染失败: n2\n")) << out;
  EXPECT_TRUE(err_.starts_with("Error: 节点 n2: 模板渲染失败: 执行内容模板失败: 阶段 post 第 1 步 (模板文件第 5 行第 "))
      << err_;

  o.all_nodes = false;
  // The range spells n1, n10, n11 and n12. The last two are not in the inventory and are passed
  // over, hence the count of 2; a range is refused only when nothing matches, as Refusals shows.
  o.nodes = "n[1,10-12]";
  e = render(o, kList, &out);
  ASSERT_FALSE(e) << e.message();
  EXPECT_NE(out.find(">>> 节点 n1\n"), std::string::npos);
  EXPECT_EQ(out.find(">>> 节点 n2\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("✅ 模板渲染完成: 2 个节点\n")) << out;
}

// A node whose write fails, among nodes whose files are all written: its
// files before the failing one are in place and none after it; every
// node's output stays in node order and whole, the failure where the
// node's scripts would have been.
TEST_F(RenderInventoryTest, ManyNodesOneWriteFails) {
  constexpr const char* kThree = R"(stages:
  post:
    - type: file
      path: etc/a
      content: "a {{ .Node.Hostname }}"
    - type: file
      path: etc/b
      content: "b {{ .Node.Hostname }}"
    - type: file
      path: later/c
      content: "c {{ .Node.Hostname }}"
    - type: script
      content: "echo {{ .Node.Hostname }}"
  configure:
    - type: script
      content: "up {{ .Node.Hostname }}"
)";
  // A folder where the file etc/b belongs makes opening it for writing fail whoever runs the test,
  // which missing permissions would not do for root.
  stdfs::create_directories(dir_ / "out/n2/etc/b");
  RenderOptions o;
  o.all_nodes = true;
  o.output = dir_ / "out";
  std::string out;
  Error e = render(o, kThree, &out);
  EXPECT_EQ(e.exit_status(), 1);
  // The full stdout of a node that succeeds, without its heading.
  auto scripts = [](const std::string& n) {
    return ">>> 执行 post 阶段\n# --- 脚本开始 ---\necho " + n +
           "\n# --- 脚本结束 ---\n>>> 执行 configure 阶段\n" + "# --- 脚本开始 ---\nup " + n +
           "\n# --- 脚本结束 ---\n";
  };
  // n2 had rendered, so unlike a template failure its post stage is announced. The failed write
  // then drops its scripts and the whole configure stage.
  EXPECT_EQ(out, ">>> 节点 n1\n" + scripts("n1") +
                     ">>> 节点 n2\n>>> 执行 post 阶段\n>>> 节点 n10\n" + scripts("n10") +
                     "❌ 3 个节点中 1 个渲染失败: n2\n");
  const std::string b = dir_ / "out/n2/etc/b";
  EXPECT_EQ(err_, "Error: 节点 n2: 写入文件 " + b + " 失败: open " + b + ": is a directory\n");
  for (const char* n : {"n1", "n10"}) {
    const std::string name = n;
    EXPECT_EQ(readAll(dir_ / ("out/" + name + "/etc/a")), "a " + name);
    EXPECT_EQ(readAll(dir_ / ("out/" + name + "/etc/b")), "b " + name);
    EXPECT_EQ(readAll(dir_ / ("out/" + name + "/later/c")), "c " + name);
  }
  EXPECT_EQ(readAll(dir_ / "out/n2/etc/a"), "a n2");
  // The step after the failing one is not started, so its parent folder is missing as well.
  EXPECT_FALSE(stdfs::exists(dir_ / "out/n2/later"));
}

TEST_F(RenderInventoryTest, Refusals) {
  struct Case {
    RenderOptions opts;
    std::string want;
  };
  RenderOptions unknown;
  unknown.node = "n3";
  RenderOptions nomatch;
  nomatch.nodes = "m[1-3]";
  // An output folder is set so that this case and the next get past the check on -o and reach the
  // range itself.
  nomatch.output = dir_ / "out";
  RenderOptions bad = nomatch;
  // Column 3 in the message counts from 1: n is column 1, the bracket 2 and the starting number 3.
  bad.nodes = "n[3-1]";
  RenderOptions root;
  root.all_nodes = true;
  RenderOptions slash = root;
  // The root case keeps the default output /; this one spells the same folder differently and must
  // be refused alike.
  slash.output = "//";
  const std::string refuse = "--nodes 和 --all-nodes 须用 -o/--output 指定输出目录（不能是 /）: 每个节点的文件写在 OUTPUT/节点名/ 下";
  const Case cases[] = {
      {unknown, "节点不存在: n3"},
      {nomatch, "主机范围 'm[1-3]' 没有匹配清单中的任何节点"},
      {bad, "主机范围 'n[3-1]' 第 3 列: 范围的起点 3 大于终点 1"},
      {root, refuse},
      {slash, refuse},
  };
  for (const Case& c : cases) {
    std::string out;
    Error e = render(c.opts, kList, &out);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_FALSE(stdfs::exists(dir_ / "out"));
  }
}

// Exactly one way to name the node; none is the refusal a required
// --hostname gave.
TEST_F(RenderInventoryTest, SelectionFlags) {
  const std::string file = dir_.Write("t.yaml", "stages: {}\n");
  struct Case {
    cli::Args args;
    std::string want;
  };
  const Case cases[] = {
      {{}, "required flag(s) \"hostname\" not set"},
      {{"--node", "n1", "--all-nodes"}, "if any flags in the group [node nodes all-nodes] are set none of the others can be; [all-nodes node] were all set"},
      {{"--hostname", "h", "--nodes", "n1"}, "if any flags in the group [hostname nodes] are set none of the others can be; [hostname nodes] were all set"},
      {{"--ip", "10.0.0.1", "--all-nodes"}, "if any flags in the group [ip all-nodes] are set none of the others can be; [all-nodes ip] were all set"},
      {{"--node="}, "--node 的节点名不能为空"},
  };
  // A new command tree for each case keeps flags set by one case from counting in the next. The
  // messages list the conflicting flags alphabetically, not in the order typed.
  for (const Case& c : cases) {
    talvex::test::TestTree tree(talvex::test::SessionFor(config_));
    cli::Args args = {"tmpl", "render", "x", "-f", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(tree.Run(args).error.message(), c.want);
  }
}

// Interfaces carry their subnet's network; a name defaults to the device.
// The walker fills one NodeInfo node after node: a node of fewer rows than
// the one before it keeps nothing of that one.
TEST(NodeInfoWalker, MakesNodesOfTheirRowsAlone) {
  const std::vector<inventory::Subnet> subnets = {
      {"mgmt", "hpc.example", "10.1.0.0", "255.255.255.0", 24, 9000, true},
      {"ib", "ib.hpc.example", "10.2.0.0", "255.255.0.0", 16, 2044, false}};
  std::vector<templating::NodeInfo> made;
  // The walker hands out its one reused NodeInfo, so it has to be copied here; a kept reference
  // would show the later node's values.
  NodeInfoWalker w(subnets, [&](const templating::NodeInfo& n) {
    made.push_back(n);
    return Error();
  });
  using Row = inventory::RowWalker::InterfaceRow;
  // Node() opens a node, the calls after it add its rows, and EndNode() passes the finished node
  // to the callback.
  w.Node({1, "n1", 64, 2, 3, "x86_64", std::nullopt});
  w.Alias("n1-ib");
  w.Attribute("gpu", "a100");
  // A repeated attribute does not replace the first, so gpu stays a100; the one below without a
  // value becomes an empty string.
  w.Attribute("gpu", "h100");
  w.Attribute("compute", std::nullopt);
  w.BootAction("install", "vmlinuz", std::nullopt, "quiet");
  w.Interface(Row{"eth0", "10.1.0.1", "52:54:00:00:00:01", "mgmt", "hpc.example", std::nullopt, 7});
  // The reverse of eth0: this row has a name of its own but no zone, so the name is kept and the
  // zone comes from the subnet.
  w.Interface(Row{"ib0", "10.2.0.1", std::nullopt, "ib", std::nullopt, "ipoib", std::nullopt});
  w.PublicKey("ssh-ed25519 AAAA k");
  ASSERT_FALSE(w.EndNode());
  w.Node({2, "n2", 0, 0, 0, std::nullopt, std::nullopt});
  ASSERT_FALSE(w.EndNode());
  ASSERT_EQ(made.size(), 2u);

  const templating::NodeInfo& n = made[0];
  EXPECT_EQ(n.Hostname, "n1");
  EXPECT_EQ(n.CPUs, 64);
  EXPECT_EQ(n.Arch, "x86_64");
  EXPECT_EQ(n.IP, "10.1.0.1");
  EXPECT_EQ(n.Domain, "hpc.example");
  ASSERT_EQ(n.Interfaces.size(), 2u);
  EXPECT_EQ(n.Interfaces[0].Name, "eth0");
  EXPECT_EQ(n.Interfaces[0].Network, "10.1.0.0");
  EXPECT_EQ(n.Interfaces[0].Prefix, 24);
  EXPECT_EQ(n.Interfaces[0].MTU, 9000);
  EXPECT_EQ(n.Interfaces[0].VLAN, 7);
  EXPECT_EQ(n.Interfaces[1].Name, "ipoib");
  EXPECT_EQ(n.Interfaces[1].Device, "ib0");
  EXPECT_EQ(n.Interfaces[1].Netmask, "255.255.0.0");
  EXPECT_EQ(n.Interfaces[1].Zone, "ib.hpc.example") << "the subnet's zone, having none of its own";
  EXPECT_EQ(n.Attributes, (std::map<std::string, std::string>{{"compute", ""}, {"gpu", "a100"}}));
  EXPECT_EQ(n.BootAction.Kernel, "vmlinuz");
  EXPECT_EQ(n.BootAction.Cmdline, "quiet");
  EXPECT_EQ(n.Aliases, std::vector<std::string>{"n1-ib"});
  EXPECT_EQ(n.PublicKeys, std::vector<std::string>{"ssh-ed25519 AAAA k"});

  // Comparing the printed form with that of a NodeInfo holding nothing but the hostname catches
  // leftovers of n1 in whatever is printed, without naming the fields one by one.
  templating::NodeInfo bare;
  bare.Hostname = "n2";
  EXPECT_EQ(templating::NodeValue(made[1]).Field("Hostname")->AsString(), "n2");
  std::string printed, want;
  templating::text::AppendDefault(&printed, templating::NodeValue(made[1]), true);
  templating::text::AppendDefault(&want, templating::NodeValue(bare), true);
  EXPECT_EQ(printed, want);
}

}  // namespace
}  // namespace talvex::cmd::tmpl
