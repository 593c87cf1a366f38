// The built-in cluster-wide templates (hosts, dhcpd, dns, genders,
// slurm-nodes), rendered from a small inventory of five nodes on two
// subnets and read by the programs that read them on a head node: dhcpd,
// named-checkconf and named-checkzone, nodeattr, the resolver through
// getent. The render command's own end-to-end cases (tests/e2e) render
// them from a database; here the context is built as records, so that a
// failure points at the template rather than at the inventory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "templating/block.h"
#include "templating/child.h"
#include "templating/context.h"
#include "templating/embedded.h"
#include "templating/serial.h"
#include "templating/types.h"
#include "templating/validate.h"
#include "testing/scratch_dir.h"

namespace talvex::templating {
namespace {

// --- the inventory -------------------------------------------------------------

const std::vector<SubnetInfo> kSubnets = {
    {"mgmt", "10.1.0.0", "255.255.255.0", 24, "cluster.example", 1500, true},
    {"ib", "10.2.0.0", "255.255.0.0", 16, "ib.cluster.example", 2044, true},
};

// Network, netmask, prefix, zone and MTU are copied from the kSubnets entry with this name, so an
// interface cannot disagree with its subnet. kNodes calls this while it is being initialised, so
// kSubnets must stay above kNodes in this source file.
InterfaceInfo Iface(const std::string& name, const std::string& ip, const std::string& mac, const std::string& subnet) {
  for (const SubnetInfo& s : kSubnets)
    if (s.Name == subnet) return {name, name, ip, mac, subnet, s.Network, s.Netmask, s.Prefix, s.Zone, s.MTU, 0};
  // A misspelt subnet name in kNodes ends the program here, before any test starts, since the list
  // is built during static initialisation.
  std::abort();
}

NodeInfo Node(const std::string& name, int64_t cpus, int64_t rack, std::vector<std::string> aliases,
              std::map<std::string, std::string> attributes, std::vector<InterfaceInfo> interfaces) {
  NodeInfo n;
  n.Hostname = name;
  n.CPUs = cpus;
  n.Rack = rack;
  n.Arch = "x86_64";
  n.OS = "rocky9";
  n.Aliases = std::move(aliases);
  n.Attributes = std::move(attributes);
  n.Interfaces = std::move(interfaces);
  n.IP = n.Interfaces.empty() ? "" : n.Interfaces[0].IP;
  n.Domain = n.Interfaces.empty() ? "" : n.Interfaces[0].Zone;
  return n;
}

// The head node serves DHCP and DNS and has no CPU count nor rack; node04
// has a second Ethernet interface on the management subnet; InfiniBand
// ports have no MAC for dhcpd.
const std::vector<NodeInfo> kNodes = {
    Node("head", 0, 0, {"mgmt"}, {{"head", ""}}, {Iface("eth0", "10.1.0.1", "52:54:00:00:00:01", "mgmt")}),
    Node("node01", 32, 1, {"n01", "login"}, {{"compute", ""}, {"gpu", "a100"}},
         {Iface("eth0", "10.1.0.11", "52:54:00:AA:00:11", "mgmt"), Iface("ib0", "10.2.0.11", "", "ib")}),
    Node("node02", 32, 1, {}, {{"compute", ""}},
         {Iface("eth0", "10.1.0.12", "52:54:00:aa:00:12", "mgmt"), Iface("ib0", "10.2.0.12", "", "ib")}),
    Node("node03", 64, 2, {}, {{"compute", ""}, {"rack", "r2-top"}},
         {Iface("eth0", "10.1.0.13", "52:54:00:aa:00:13", "mgmt"), Iface("ib0", "10.2.1.13", "", "ib")}),
    Node("node04", 32, 2, {}, {{"compute", ""}},
         {Iface("eth0", "10.1.0.14", "52:54:00:aa:00:14", "mgmt"), Iface("eth1", "10.1.0.114", "52:54:00:aa:01:14", "mgmt"),
          Iface("ib0", "10.2.0.14", "", "ib")}),
};

// The zone serial a new zone file gets, as if rendered at this time.
constexpr int64_t kNow = 1772360533;
// The Dns test looks for this text in what named-checkzone reports. Its expected SOA record spells
// the same number out, so a change to kNow must be made there too.
const std::string kSerial = std::to_string(kNow);

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One rendered step, flattened for the tests. The content already has its serial filled in, and
// `step` is the number that goes into the block markers.
struct Output {
  std::string type, path, content, validate, marker;
  size_t step = 0;
};

// A test renders a template with Render and compares the text first, which needs no outside
// program. Where a consumer is installed, it then writes the file below the scratch folder with
// Check and questions it with Run.
class CatalogueTest : public ::testing::Test {
 protected:
  // The search path must be set before a test body calls Have, or the unpacked tools would not be
  // seen.
  void SetUp() override {
    FindTools();
  }

  // The unpacked packages of scripts/fetch-test-tools, else the machine's.
  void FindTools() {
    // An empty variable counts as unset, and both fall back to the folder compiled in.
    const char* env = std::getenv("TALVEX_TEST_TOOLS");
    const std::string root = std::string(env != nullptr && *env ? env : TALVEX_TEST_TOOLS_DIR) + "/root";
    // dhcpd stands for the whole unpacked tree: without it the environment is left as it was and
    // the machine's own programs are used.
    if (std::filesystem::exists(root + "/usr/sbin/dhcpd")) {
      const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
      // The unpacked folders go in front so that they win over the machine's. The change is made
      // in this process's environment, which FindProgram reads on each call and child processes
      // inherit.
      setenv("PATH", (root + "/usr/sbin:" + root + "/usr/bin:" + path).c_str(), 1);
      std::error_code ec;
      // The libraries sit in a folder named for the architecture, such as x86_64-linux-gnu, so it
      // is searched for by its ending. With the error code, a missing lib folder gives an empty
      // walk instead of an exception.
      for (const auto& e : std::filesystem::directory_iterator(root + "/usr/lib", ec))
        if (e.path().filename().string().ends_with("-linux-gnu")) setenv("LD_LIBRARY_PATH", e.path().c_str(), 1);
    }
  }
  static bool Have(const std::string& program) { return !FindProgram(program).empty(); }
  static std::string Missing(const std::string& program) {
    return program + " is not available: run scripts/fetch-test-tools (scripts/setup does) to unpack it";
  }

  // Every step of the built-in template's "post" stage, rendered for the
  // head node; a zone serial is that of a new file.
  std::vector<Output> Render(const std::string& name) {
    // Failures here use EXPECT, because ASSERT cannot be used in a function that returns a value.
    // The list comes back empty instead, and the caller's ASSERT on its size stops the test before
    // it indexes into it.
    std::vector<Output> outputs;
    Result<Template> tmpl = LoadEmbeddedTemplate(name);
    EXPECT_TRUE(tmpl.ok()) << name << ": " << (tmpl.ok() ? "" : tmpl.error().message());
    if (!tmpl.ok()) return outputs;
    EXPECT_FALSE(tmpl->Description.empty()) << name;
    EXPECT_EQ(tmpl->Description.find('\n'), std::string::npos) << name;
    Context ctx;
    // The first inventory entry is the head node, so its place in kNodes must not change.
    ctx.Node = kNodes[0];
    ctx.Cluster = {"hpc", "cluster.example", "root@cluster.example", "UTC", kNodes, kSubnets};
    Result<RenderedStages> stages = tmpl->Render(ctx);
    EXPECT_TRUE(stages.ok()) << name << ": " << (stages.ok() ? "" : stages.error().message());
    if (!stages.ok() || !stages->contains("post")) return outputs;
    // The null argument stands for no earlier zone file, so the serial comes from kNow and the
    // expected texts stay the same from run to run.
    for (const RenderedStep& step : stages->at("post"))
      outputs.push_back({step.Type, step.Path, ResolveSerial(step.Content, nullptr, kNow), step.Validate,
                         step.Marker, step.Number});
    return outputs;
  }

  // Checks `out` with its own validate command, as the file it would
  // replace, in a folder of the scratch tree; returns where it stands.
  std::string Check(const Output& out) {
    // The step's path is absolute, so the strings are joined as text: /etc/genders lands at
    // etc/genders below the scratch folder. The path operator / would drop dir_ in front of an
    // absolute path.
    const std::string target = dir_ + out.path;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    if (!out.validate.empty()) {
      Error e = ValidateContentAt(out.validate, out.content, target);
      EXPECT_FALSE(e) << out.path << ":\n" << e.message() << "\n" << out.content;
    }
    // This is written even when the validation failed, since EXPECT does not return. The temporary
    // stream is closed at the end of the statement, so a program started afterwards reads the
    // whole content.
    std::ofstream(target, std::ios::binary) << out.content;
    return target;
  }

  // Unlike RunChild this goes through a shell and has no time limit. Standard error is folded into
  // the returned text, so a program's complaints show up in a failed comparison.
  static std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    // A command ended by a signal has no exit code and is reported as -1, which no expected status
    // matches.
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

  // Members are initialised in the order they are declared, so scratch_ has to stay above dir_,
  // which takes its path.
  test::ScratchDir scratch_{"talvex-catalogue"};
  const std::string dir_ = scratch_.path();
};

TEST_F(CatalogueTest, Hosts) {
  std::vector<Output> outs = Render("hosts");
  ASSERT_EQ(outs.size(), 1u);
  const Output& out = outs[0];
  EXPECT_EQ(out.type, "block");
  EXPECT_EQ(out.path, "/etc/hosts");
  Result<BlockMarkers> markers = MarkersFor("hosts", "post", out.step, out.marker);
  ASSERT_TRUE(markers.ok());
  // The last line has no newline on purpose: the block must start on a line of its own, which is
  // why the expected text below begins with a newline before the BEGIN marker.
  const std::string local = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n192.168.5.5 printer";
  Result<std::string> hosts = ApplyBlock(local, out.content, *markers, "/etc/hosts");
  ASSERT_TRUE(hosts.ok()) << hosts.error().message();
  // A node's first interface takes the plain host name and the aliases. Further ones get a name
  // with the interface in it: node04's eth1 on the same subnet becomes node04-eth1, while its ib0
  // is node04.ib.cluster.example with node04-ib0 as the short name.
  EXPECT_EQ(*hosts, local +
                        "\n# BEGIN talvex hosts/post/1\n"
                        "# Cluster hpc: every node's interfaces, from the talvex inventory\n"
                        "10.1.0.1\thead.cluster.example head mgmt\n"
                        "10.1.0.11\tnode01.cluster.example node01 n01 login\n"
                        "10.2.0.11\tnode01.ib.cluster.example node01-ib0\n"
                        "10.1.0.12\tnode02.cluster.example node02\n"
                        "10.2.0.12\tnode02.ib.cluster.example node02-ib0\n"
                        "10.1.0.13\tnode03.cluster.example node03\n"
                        "10.2.1.13\tnode03.ib.cluster.example node03-ib0\n"
                        "10.1.0.14\tnode04.cluster.example node04\n"
                        "10.1.0.114\tnode04-eth1.cluster.example node04-eth1\n"
                        "10.2.0.14\tnode04.ib.cluster.example node04-ib0\n"
                        "# END talvex hosts/post/1\n");

  // The text comparison above has already run by now, so a machine without root still checks the
  // template itself.
  if (geteuid() != 0 || !Have("unshare")) GTEST_SKIP() << "getent needs root and unshare for a private /etc";
  // The file is kept beside the ns folder, not in it, because the tmpfs mounted on ns would hide
  // it from the copy step.
  const std::string file = dir_ + "/hosts";
  std::ofstream(file) << *hosts;
  ASSERT_EQ(mkdir((dir_ + "/ns").c_str(), 0700), 0);
  // /etc as an overlay in a mount namespace, no network so that a name not
  // in the file is not asked of DNS.
  const std::string inner =
      "set -e; mount -t tmpfs tmpfs " + dir_ + "/ns; mkdir " + dir_ + "/ns/up " + dir_ + "/ns/work; " +
      "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + dir_ + "/ns/up,workdir=" + dir_ + "/ns/work /etc; " +
      "cp " + file + " /etc/hosts; chmod 0644 /etc/hosts; " +
      "for q in login node01-ib0 node04-eth1.cluster.example 10.2.1.13 printer localhost; do "
      "getent hosts $q || echo \"$q: exit $?\"; done; getent hosts node05 || echo \"node05: exit $?\"";
  int status = 0;
  // The single quotes keep the outer shell from expanding $q and $?, so `inner` must not contain a
  // single quote itself. Private propagation keeps the mounts out of the machine's own mount
  // table.
  const std::string got = Run("unshare --mount --propagation private --net sh -c '" + inner + "'", &status);
  // Only a failure that unshare reports itself skips the test. The script's last command ends in
  // an echo, so a name that is not found still leaves status 0 and is judged by the comparison
  // below.
  if (status != 0 && got.find("unshare") != std::string::npos) GTEST_SKIP() << "no mount namespace: " << got;
  // Each query prints the whole line it matched, in the order asked: `login` is an alias, so it
  // yields node01's full entry. Exit code 2 is getent's answer for a key it did not find, and
  // node05 is not in the inventory.
  EXPECT_EQ(got,
            "10.1.0.11       node01.cluster.example node01 n01 login\n"
            "10.2.0.11       node01.ib.cluster.example node01-ib0\n"
            "10.1.0.114      node04-eth1.cluster.example node04-eth1\n"
            "10.2.1.13       node03.ib.cluster.example node03-ib0\n"
            "192.168.5.5     printer\n"
            "::1             localhost ip6-localhost ip6-loopback\n"
            "node05: exit 2\n");
  EXPECT_FALSE(std::filesystem::exists("/etc/hosts") && Slurp("/etc/hosts").find("node01-ib0") != std::string::npos)
      << "the machine's /etc/hosts was changed";
}

TEST_F(CatalogueTest, Genders) {
  std::vector<Output> outs = Render("genders");
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].path, "/etc/genders");
  EXPECT_EQ(outs[0].validate, "nodeattr -f %s -k");
  // An attribute replaces the inventory's value of the same name: node03 is in rack 2, but its own
  // rack=r2-top is the only rack shown. The head has rack 0, which is left out. Attributes with an
  // empty value appear as bare names.
  EXPECT_EQ(outs[0].content,
            "# Cluster hpc: rendered by talvex from the inventory; edits are overwritten.\n"
            "head arch=x86_64,os=rocky9,head\n"
            "node01 rack=1,arch=x86_64,os=rocky9,compute,gpu=a100\n"
            "node02 rack=1,arch=x86_64,os=rocky9,compute\n"
            "node03 arch=x86_64,os=rocky9,compute,rack=r2-top\n"
            "node04 rack=2,arch=x86_64,os=rocky9,compute\n");
  if (!Have("nodeattr")) GTEST_SKIP() << Missing("nodeattr");
  const std::string file = Check(outs[0]);
  // These ask nodeattr for what it understood, not only whether it accepted the file. The four
  // compute nodes come back folded into one range.
  EXPECT_EQ(Run("nodeattr -f " + file + " -q compute"), "node[01-04]\n");
  EXPECT_EQ(Run("nodeattr -f " + file + " -v node01 gpu"), "a100\n");
  EXPECT_EQ(Run("nodeattr -f " + file + " -v node03 rack"), "r2-top\n");
}

TEST_F(CatalogueTest, SlurmNodes) {
  std::vector<Output> outs = Render("slurm-nodes");
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].path, "/etc/slurm/nodes.conf");
  // Nodes with equal CPU counts share a line: 01, 02 and 04 have 32 and fold to node[01-02,04],
  // while node03 has 64 and stands alone. The head has no CPU count and appears nowhere.
  EXPECT_EQ(outs[0].content,
            "# Cluster hpc: rendered by talvex from the inventory; edits are overwritten.\n"
            "NodeName=node[01-02,04] CPUs=32 State=UNKNOWN\n"
            "NodeName=node03 CPUs=64 State=UNKNOWN\n"
            "PartitionName=compute Nodes=node[01-04] Default=YES MaxTime=INFINITE State=UP\n");
}

TEST_F(CatalogueTest, Dhcpd) {
  std::vector<Output> outs = Render("dhcpd");
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].validate, "dhcpd -t -cf %s");
  const std::string& conf = outs[0].content;
  // The head has no interface on the ib subnet, so the name server offered there is its management
  // address, 10.1.0.1.
  EXPECT_NE(conf.find("subnet 10.2.0.0 netmask 255.255.0.0 {\n  option subnet-mask 255.255.0.0;\n"
                      "  option domain-name \"ib.cluster.example\";\n  option domain-name-servers 10.1.0.1;\n"
                      "  option interface-mtu 2044;\n}\n"),
            std::string::npos)
      << conf;
  // The inventory spells this MAC with capital AA; the rendered entry has it in lower case.
  EXPECT_NE(conf.find("host node01 {\n  hardware ethernet 52:54:00:aa:00:11;\n  fixed-address 10.1.0.11;\n"
                      "  option host-name \"node01\";\n}\n"),
            std::string::npos)
      << conf;
  EXPECT_NE(conf.find("host node04-eth1 {"), std::string::npos);
  EXPECT_EQ(conf.find("10.2.0.11"), std::string::npos) << "an interface without a MAC got a host entry";
  if (!Have("dhcpd")) GTEST_SKIP() << Missing("dhcpd");
  Check(outs[0]);

  // The check is real: a broken copy is refused with dhcpd's own words.
  std::string broken = conf;
  // The replaced text is 24 characters long, and only its closing semicolon is lost. Were the text
  // not in the file, replace would throw on the npos position and fail the test.
  broken.replace(broken.find("fixed-address 10.1.0.12;"), 24, "fixed-address 10.1.0.12");
  Error e = ValidateContentAt(outs[0].validate, broken, dir_ + "/dhcpd.conf");
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("semicolon expected."), std::string::npos) << e.message();
}

TEST_F(CatalogueTest, Dns) {
  std::vector<Output> outs = Render("dns");
  ASSERT_EQ(outs.size(), 5u);  // the zone statements, two forward and two reverse zones
  std::vector<std::string> paths;
  for (const Output& o : outs) paths.push_back(o.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/etc/bind/named.conf.talvex", "/etc/bind/talvex/db.cluster.example",
                                             "/etc/bind/talvex/db.ib.cluster.example",
                                             "/etc/bind/talvex/db.0.1.10.in-addr.arpa",
                                             "/etc/bind/talvex/db.2.10.in-addr.arpa"}));
  EXPECT_EQ(outs[0].content,
            "// Cluster hpc: rendered by talvex from the inventory; edits are overwritten.\n"
            "zone \"cluster.example\" { type master; file \"/etc/bind/talvex/db.cluster.example\"; };\n"
            "zone \"0.1.10.in-addr.arpa\" { type master; file \"/etc/bind/talvex/db.0.1.10.in-addr.arpa\"; };\n"
            "zone \"ib.cluster.example\" { type master; file \"/etc/bind/talvex/db.ib.cluster.example\"; };\n"
            "zone \"2.10.in-addr.arpa\" { type master; file \"/etc/bind/talvex/db.2.10.in-addr.arpa\"; };\n");
  EXPECT_EQ(outs[3].validate, "named-checkzone -i local -k fail 0.1.10.in-addr.arpa %s");
  if (!Have("named-checkzone")) GTEST_SKIP() << Missing("named-checkzone");
  // All five files have to be written before the loop below, which loads the zones from the
  // scratch folder.
  for (const Output& o : outs) Check(o);

  // What named loads: absolute PTR targets, the serial, the aliases, and
  // the head's address record in the zone on which it has none of its own.
  struct Zone {
    std::string origin, file;
    std::vector<std::string> records;
  };
  const std::vector<Zone> zones = {
      {"cluster.example", outs[1].path,
       {"cluster.example. 3600 IN SOA head.cluster.example. hostmaster.cluster.example. 1772360533 3600 900 "
        "1209600 300",
        "login.cluster.example. 3600 IN CNAME node01.cluster.example.",
        "node04-eth1.cluster.example. 3600 IN A 10.1.0.114"}},
      {"ib.cluster.example", outs[2].path,
       {"node03.ib.cluster.example. 3600 IN A 10.2.1.13", "head.ib.cluster.example. 3600 IN A 10.1.0.1"}},
      {"0.1.10.in-addr.arpa", outs[3].path,
       {"11.0.1.10.in-addr.arpa. 3600 IN PTR node01.cluster.example.",
        "114.0.1.10.in-addr.arpa. 3600 IN PTR node04-eth1.cluster.example."}},
      {"2.10.in-addr.arpa", outs[4].path, {"13.1.2.10.in-addr.arpa. 3600 IN PTR node03.ib.cluster.example."}},
  };
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.origin);
    int status = 0;
    // The -D option with output to standard output prints the zone as loaded, with full names, so
    // the records can be compared without regard to how the template wrote them.
    std::string loaded = Run("named-checkzone -i local -D -o - " + z.origin + " " + dir_ + z.file, &status);
    // Its columns are padded with tabs and spaces: one space each.
    std::string squeezed;
    for (char c : loaded) {
      const bool blank = c == ' ' || c == '\t';
      // A tab is stored as a space, so testing the last character against a space is enough to
      // drop the rest of a mixed run. Newlines are kept, and the search for whole records relies
      // on them.
      if (!blank || (!squeezed.empty() && squeezed.back() != ' ')) squeezed.push_back(blank ? ' ' : c);
    }
    loaded = squeezed;
    EXPECT_EQ(status, 0) << loaded;
    EXPECT_NE(loaded.find("loaded serial " + kSerial), std::string::npos) << loaded;
    for (const std::string& r : z.records) EXPECT_NE(loaded.find(r + "\n"), std::string::npos) << r << "\n" << loaded;
  }
}

// The harness itself: each consumer refuses a known-bad file, so a pass
// above means the file was read and found good.
TEST_F(CatalogueTest, ConsumersRefuseBrokenFiles) {
  struct Case {
    std::string program, command, content, error;
  };
  // Each file has one fault: a subnet address with host bits set, a blank after a comma, an octet
  // above 255, and a missing semicolon. The expected text is a fragment of the program's own
  // message.
  const std::vector<Case> cases = {
      {"dhcpd", "dhcpd -t -cf %s", "subnet 10.1.0.5 netmask 255.255.255.0 {\n}\n", "bad subnet number/mask"},
      {"nodeattr", "nodeattr -f %s -k", "node01 rack=r1, gpu\n", "white space in attribute list"},
      {"named-checkzone", "named-checkzone -i local cluster.example %s",
       "$TTL 3600\n@ IN SOA head hostmaster 1 3600 900 1209600 300\n@ IN NS head\nhead IN A 10.1.0.300\n",
       "bad dotted quad"},
      {"named-checkconf", "named-checkconf %s", "zone \"x\" { type master file \"db.x\"; };\n", "missing ';'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // The skip leaves the whole test, so the cases after the first missing program are not run
    // either.
    if (!Have(c.program)) GTEST_SKIP() << Missing(c.program);
    Error e = ValidateContentAt(c.command, c.content, dir_ + "/file");
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace talvex::templating
