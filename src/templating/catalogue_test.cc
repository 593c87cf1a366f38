// The cluster-wide templates (hosts, dhcpd, dns, genders, slurm-nodes),
// rendered from a small inventory of five nodes on two subnets and read by
// the programs that read them on a head node: dhcpd, named-checkconf and
// named-checkzone, nodeattr, the resolver through getent.
//
// The render command does not yet hand templates the inventory, nor offer
// join, hostlist, ptr, lower, upper and default, nor act on a step's
// foreach, validate and marker keys. Until it does, this test builds the
// context itself with the field names the templates use, stands in for the
// missing functions, and performs those keys the way the render command is
// to: it is the templates and their consumers that are under test here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostlist/compress.h"
#include "templating/block.h"
#include "templating/child.h"
#include "templating/loader.h"
#include "templating/text/template.h"
#include "templating/validate.h"
#include "yaml/yaml.h"

namespace talvex::templating {
namespace {

using text::Value;

// --- the planned context -----------------------------------------------------

struct Iface {
  std::string name, device, ip, mac, subnet;
};

struct NodeRow {
  std::string hostname;
  int cpus;
  std::string rack;
  std::vector<std::string> aliases;
  std::map<std::string, std::string> attributes;
  std::vector<Iface> interfaces;
};

struct SubnetRow {
  std::string name, network, netmask;
  int prefix;
  std::string zone;
  int mtu;
  bool serve_dns;
};

const std::vector<SubnetRow> kSubnets = {
    {"mgmt", "10.1.0.0", "255.255.255.0", 24, "cluster.example", 1500, true},
    {"ib", "10.2.0.0", "255.255.0.0", 16, "ib.cluster.example", 2044, true},
};

// The head node serves DHCP and DNS and has no CPU count; node04 has a
// second Ethernet interface on the management subnet; InfiniBand ports
// have no MAC for dhcpd.
const std::vector<NodeRow> kNodes = {
    {"head", 0, "r0", {"mgmt"}, {{"head", ""}}, {{"eth0", "eth0", "10.1.0.1", "52:54:00:00:00:01", "mgmt"}}},
    {"node01", 32, "r1", {"n01", "login"}, {{"compute", ""}, {"gpu", "a100"}},
     {{"eth0", "eth0", "10.1.0.11", "52:54:00:AA:00:11", "mgmt"}, {"ib0", "ib0", "10.2.0.11", "", "ib"}}},
    {"node02", 32, "r1", {}, {{"compute", ""}},
     {{"eth0", "eth0", "10.1.0.12", "52:54:00:aa:00:12", "mgmt"}, {"ib0", "ib0", "10.2.0.12", "", "ib"}}},
    {"node03", 64, "r2", {}, {{"compute", ""}, {"rack", "r2-top"}},
     {{"eth0", "eth0", "10.1.0.13", "52:54:00:aa:00:13", "mgmt"}, {"ib0", "ib0", "10.2.1.13", "", "ib"}}},
    {"node04", 32, "r2", {}, {{"compute", ""}},
     {{"eth0", "eth0", "10.1.0.14", "52:54:00:aa:00:14", "mgmt"},
      {"eth1", "eth1", "10.1.0.114", "52:54:00:aa:01:14", "mgmt"},
      {"ib0", "ib0", "10.2.0.14", "", "ib"}}},
};

const std::string kSerial = "1772360533";

Value Str(const std::string& s) { return Value::String(s); }

Value Strings(const std::vector<std::string>& list) {
  std::vector<Value> items;
  for (const auto& s : list) items.push_back(Str(s));
  return Value::List(std::move(items));
}

const SubnetRow& SubnetOf(const std::string& name) {
  for (const auto& s : kSubnets)
    if (s.name == name) return s;
  std::abort();
}

Value NodeValue(const NodeRow& n) {
  std::vector<Value> ifaces;
  for (const Iface& f : n.interfaces) {
    const SubnetRow& s = SubnetOf(f.subnet);
    ifaces.push_back(Value::Record("templating.InterfaceInfo",
                                   {{"Name", Str(f.name)},
                                    {"Device", Str(f.device)},
                                    {"IP", Str(f.ip)},
                                    {"MAC", Str(f.mac)},
                                    {"Subnet", Str(f.subnet)},
                                    {"Network", Str(s.network)},
                                    {"Netmask", Str(s.netmask)},
                                    {"Prefix", Value::Int(s.prefix)},
                                    {"Zone", Str(s.zone)},
                                    {"MTU", Value::Int(s.mtu)},
                                    {"VLAN", Value::Int(0)}}));
  }
  std::map<std::string, Value, std::less<>> attributes;
  for (const auto& [k, v] : n.attributes) attributes[k] = Str(v);
  const std::string zone = n.interfaces.empty() ? "" : SubnetOf(n.interfaces[0].subnet).zone;
  return Value::Record(
      "templating.NodeInfo",
      {{"Hostname", Str(n.hostname)},
       {"OldHostname", Str("")},
       {"Domain", Str(zone)},
       {"IP", Str(n.interfaces.empty() ? "" : n.interfaces[0].ip)},
       {"CPUs", Value::Int(n.cpus)},
       {"Rack", Str(n.rack)},
       {"Rank", Value::Int(0)},
       {"Arch", Str("x86_64")},
       {"OS", Str("rocky9")},
       {"Aliases", Strings(n.aliases)},
       {"Attributes", Value::Map(std::move(attributes))},
       {"Interfaces", Value::List(std::move(ifaces))},
       {"BootAction", Value::Record("templating.BootAction", {{"Action", Str("")},
                                                             {"Kernel", Str("")},
                                                             {"Initrd", Str("")},
                                                             {"Cmdline", Str("")}})},
       {"PublicKeys", Strings({})}});
}

// --- stand-ins for the functions still to come ---------------------------------

bool Texts(const Value& v, std::vector<std::string>* out, std::string* error) {
  if (v.kind() == Value::Kind::kString) {
    // A text of names separated by commas, as `scontrol show hostlist` takes.
    std::stringstream in(v.AsString());
    for (std::string name; std::getline(in, name, ',');)
      if (!name.empty()) out->push_back(name);
    return true;
  }
  if (v.kind() != Value::Kind::kList) {
    *error = "expected a list of texts";
    return false;
  }
  for (const Value& item : v.AsList()) {
    if (item.kind() != Value::Kind::kString) {
      *error = "expected a list of texts";
      return false;
    }
    out->push_back(item.AsString());
  }
  return true;
}

Value StandIns() {
  using Fn = std::function<bool(std::span<const Value>, Value*, std::string*)>;
  auto fn = [](std::vector<std::string> params, Fn f) {
    text::FuncSignature sig;
    sig.params = std::move(params);
    sig.result = "string";
    sig.can_fail = true;
    return Value::Func(sig, std::move(f));
  };
  const std::string any = "interface {}";
  return Value::Record(
      "standins",
      {{"join", fn({any, "string"},
                   [](std::span<const Value> a, Value* r, std::string* e) {
                     std::vector<std::string> items;
                     if (!Texts(a[0], &items, e)) return false;
                     std::string s;
                     for (size_t i = 0; i < items.size(); ++i) s += (i ? a[1].AsString() : "") + items[i];
                     *r = Str(s);
                     return true;
                   })},
       {"hostlist", fn({any},
                       [](std::span<const Value> a, Value* r, std::string* e) {
                         std::vector<std::string> items;
                         if (!Texts(a[0], &items, e)) return false;
                         *r = Str(hostlist::Compress(items));
                         return true;
                       })},
       {"ptr", fn({"string"},
                  [](std::span<const Value> a, Value* r, std::string* e) {
                    std::vector<std::string> octets;
                    std::stringstream in(a[0].AsString());
                    for (std::string o; std::getline(in, o, '.');) octets.push_back(o);
                    if (octets.size() != 4) {
                      *e = "not an IPv4 address: " + a[0].AsString();
                      return false;
                    }
                    *r = Str(octets[3] + "." + octets[2] + "." + octets[1] + "." + octets[0] + ".in-addr.arpa");
                    return true;
                  })},
       {"lower", fn({"string"},
                    [](std::span<const Value> a, Value* r, std::string*) {
                      std::string s = a[0].AsString();
                      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                      *r = Str(s);
                      return true;
                    })},
       {"upper", fn({"string"},
                    [](std::span<const Value> a, Value* r, std::string*) {
                      std::string s = a[0].AsString();
                      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      *r = Str(s);
                      return true;
                    })},
       {"default", fn({any, any}, [](std::span<const Value> a, Value* r, std::string*) {
          *r = text::IsTrue(a[1]) ? a[1] : a[0];
          return true;
        })}});
}

// `join X Y` becomes `call $.F.join X Y` inside actions, outside string
// literals, where the word stands as a command. Once the language has the
// functions, texts parse as written and this is not needed.
std::string WithStandIns(const std::string& text) {
  static const std::vector<std::string> kNames = {"join", "hostlist", "ptr", "lower", "upper", "default"};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find("{{", i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open + 2 - i);
    i = open + 2;
    while (i < text.size() && text.compare(i, 2, "}}") != 0) {
      const char c = text[i];
      if (c == '"' || c == '`') {
        size_t j = i + 1;
        while (j < text.size() && text[j] != c) j += (c == '"' && text[j] == '\\') ? 2 : 1;
        out.append(text, i, j + 1 - i);
        i = j + 1;
        continue;
      }
      const bool starts = std::isalpha(static_cast<unsigned char>(c)) &&
                          (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                       text[i - 1] == '.' || text[i - 1] == '$' || text[i - 1] == '_'));
      if (starts) {
        size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
        const std::string word = text.substr(i, j - i);
        if (std::find(kNames.begin(), kNames.end(), word) != kNames.end())
          out += "call $.F." + word;
        else
          out += word;
        i = j;
        continue;
      }
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// --- rendering as the render command is to --------------------------------------

struct Output {
  std::string type, path, content, validate, marker;
  size_t step = 0;
};

std::string Exec(const std::string& name, const std::string& source, const Value& data) {
  std::string textual = source;
  if (!text::Template::Parse(name, source).ok()) textual = WithStandIns(source);
  Result<text::Template> t = text::Template::Parse(name, textual);
  EXPECT_TRUE(t.ok()) << name << ": " << t.error().message();
  if (!t.ok()) return {};
  std::string out;
  Error e = t->Execute(data, &out);
  EXPECT_FALSE(e) << name << ": " << e.message();
  return out;
}

const Value* FieldPath(const Value& root, std::string_view path) {
  const Value* v = &root;
  std::stringstream in{std::string(path.substr(1))};
  for (std::string part; std::getline(in, part, '.');) {
    v = v->Field(part);
    if (v == nullptr) return nullptr;
  }
  return v;
}

std::string Key(const yaml::Node& step, std::string_view key) {
  const yaml::Node* v = step.Find(key);
  return v != nullptr && v->IsScalar() ? v->text : std::string();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talvex-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FindTools();
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // The unpacked packages of scripts/fetch-test-tools, else the machine's.
  void FindTools() {
    const char* env = std::getenv("TALVEX_TEST_TOOLS");
    const std::string root = std::string(env != nullptr && *env ? env : TALVEX_TEST_TOOLS_DIR) + "/root";
    if (std::filesystem::exists(root + "/usr/sbin/dhcpd")) {
      const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
      setenv("PATH", (root + "/usr/sbin:" + root + "/usr/bin:" + path).c_str(), 1);
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(root + "/usr/lib", ec))
        if (e.path().filename().string().ends_with("-linux-gnu")) setenv("LD_LIBRARY_PATH", e.path().c_str(), 1);
    }
  }
  static bool Have(const std::string& program) { return !FindProgram(program).empty(); }
  static std::string Missing(const std::string& program) {
    return program + " is not available: run scripts/fetch-test-tools (scripts/setup does) to unpack it";
  }

  // Every step of the template's "post" stage, rendered for the head node.
  std::vector<Output> Render(const std::string& name) {
    const std::string file = std::string(TALVEX_TMPLS_DIR) + "/pending/" + name + ".yaml";
    const std::string source = Slurp(file);
    Result<Template> tmpl = ParseTemplate(source);
    EXPECT_TRUE(tmpl.ok()) << file << ": " << (tmpl.ok() ? "" : tmpl.error().message());
    Result<yaml::Node> raw = yaml::Parse(source);
    EXPECT_TRUE(raw.ok());
    std::vector<Output> outputs;
    if (!tmpl.ok() || !raw.ok()) return outputs;
    EXPECT_FALSE(tmpl->Description.empty()) << file;
    EXPECT_EQ(tmpl->Description.find('\n'), std::string::npos) << file;

    std::vector<Value> nodes;
    for (const NodeRow& n : kNodes) nodes.push_back(NodeValue(n));
    std::vector<Value> subnets;
    for (const SubnetRow& s : kSubnets)
      subnets.push_back(Value::Record("templating.SubnetInfo", {{"Name", Str(s.name)},
                                                                {"Network", Str(s.network)},
                                                                {"Netmask", Str(s.netmask)},
                                                                {"Prefix", Value::Int(s.prefix)},
                                                                {"Zone", Str(s.zone)},
                                                                {"MTU", Value::Int(s.mtu)},
                                                                {"ServeDNS", Value::Bool(s.serve_dns)}}));
    const Value cluster = Value::Record("templating.ClusterInfo", {{"Name", Str("hpc")},
                                                                    {"Domain", Str("cluster.example")},
                                                                    {"AdminEmail", Str("root@cluster.example")},
                                                                    {"TimeZone", Str("UTC")},
                                                                    {"Nodes", Value::List(nodes)},
                                                                    {"Subnets", Value::List(subnets)}});
    const Value render = Value::Record("templating.RenderInfo", {{"Serial", Str(kSerial)}});
    auto context = [&](const std::optional<Value>& item) {
      std::vector<std::pair<std::string, Value>> fields = {
          {"Node", nodes[0]}, {"Cluster", cluster}, {"Render", render}, {"F", StandIns()}};
      if (item) fields.emplace_back("Item", *item);
      return Value::Record("templating.Context", std::move(fields));
    };

    const yaml::Node* stages = raw->Find("stages");
    const yaml::Node* post = stages != nullptr ? stages->Find("post") : nullptr;
    EXPECT_NE(post, nullptr) << file;
    if (post == nullptr) return outputs;
    const std::vector<Step>& steps = tmpl->Stages.at("post");
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      const yaml::Node& extra = post->items[i];
      const std::string foreach = Key(extra, "foreach");
      std::vector<std::optional<Value>> items = {std::nullopt};
      if (!foreach.empty()) {
        const Value* list = FieldPath(context(std::nullopt), foreach);
        EXPECT_TRUE(list != nullptr && list->kind() == Value::Kind::kList) << foreach;
        if (list == nullptr || list->kind() != Value::Kind::kList) continue;
        items.clear();
        for (const Value& v : list->AsList()) items.emplace_back(v);
      }
      for (const auto& item : items) {
        const Value data = context(item);
        if (!step.Condition.empty() && Exec("condition", step.Condition, data).empty()) continue;
        Output out;
        out.type = step.Type;
        out.step = i + 1;
        // A repeated step names its files and checks by its item.
        out.path = item ? Exec("path", step.Path, data) : step.Path;
        out.validate = item ? Exec("validate", Key(extra, "validate"), data) : Key(extra, "validate");
        out.marker = Key(extra, "marker");
        out.content = Exec("content", step.Content, data);
        outputs.push_back(out);
      }
    }
    return outputs;
  }

  // Checks `out` with its own validate command, as the file it would
  // replace, in a folder of the scratch tree; returns where it stands.
  std::string Check(const Output& out) {
    const std::string target = dir_ + out.path;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    if (!out.validate.empty()) {
      Error e = ValidateContentAt(out.validate, out.content, target);
      EXPECT_FALSE(e) << out.path << ":\n" << e.message() << "\n" << out.content;
    }
    std::ofstream(target, std::ios::binary) << out.content;
    return target;
  }

  static std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

  std::string dir_;
};

TEST(StandInTest, RewritesOnlyCommands) {
  EXPECT_EQ(WithStandIns("a {{ join .Aliases \" join \" }} {{ .Node.join }} {{ $join }}"),
            "a {{ call $.F.join .Aliases \" join \" }} {{ .Node.join }} {{ $join }}");
  EXPECT_EQ(WithStandIns("{{ .MAC | lower }} upper {{ (ptr .IP) }}"),
            "{{ .MAC | call $.F.lower }} upper {{ (call $.F.ptr .IP) }}");
}

TEST_F(CatalogueTest, Hosts) {
  std::vector<Output> outs = Render("hosts");
  ASSERT_EQ(outs.size(), 1u);
  const Output& out = outs[0];
  EXPECT_EQ(out.type, "block");
  EXPECT_EQ(out.path, "/etc/hosts");
  Result<BlockMarkers> markers = MarkersFor("hosts", "post", out.step, out.marker);
  ASSERT_TRUE(markers.ok());
  const std::string local = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n192.168.5.5 printer";
  Result<std::string> hosts = ApplyBlock(local, out.content, *markers, "/etc/hosts");
  ASSERT_TRUE(hosts.ok()) << hosts.error().message();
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

  if (geteuid() != 0 || !Have("unshare")) GTEST_SKIP() << "getent needs root and unshare for a private /etc";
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
  const std::string got = Run("unshare --mount --propagation private --net sh -c '" + inner + "'", &status);
  if (status != 0 && got.find("unshare") != std::string::npos) GTEST_SKIP() << "no mount namespace: " << got;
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
  EXPECT_EQ(outs[0].content,
            "# Cluster hpc: rendered by talvex from the inventory; edits are overwritten.\n"
            "head rack=r0,arch=x86_64,os=rocky9,head\n"
            "node01 rack=r1,arch=x86_64,os=rocky9,compute,gpu=a100\n"
            "node02 rack=r1,arch=x86_64,os=rocky9,compute\n"
            "node03 arch=x86_64,os=rocky9,compute,rack=r2-top\n"
            "node04 rack=r2,arch=x86_64,os=rocky9,compute\n");
  if (!Have("nodeattr")) GTEST_SKIP() << Missing("nodeattr");
  const std::string file = Check(outs[0]);
  EXPECT_EQ(Run("nodeattr -f " + file + " -q compute"), "node[01-04]\n");
  EXPECT_EQ(Run("nodeattr -f " + file + " -v node01 gpu"), "a100\n");
  EXPECT_EQ(Run("nodeattr -f " + file + " -v node03 rack"), "r2-top\n");
}

TEST_F(CatalogueTest, SlurmNodes) {
  std::vector<Output> outs = Render("slurm-nodes");
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].path, "/etc/slurm/nodes.conf");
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
  EXPECT_NE(conf.find("subnet 10.2.0.0 netmask 255.255.0.0 {\n  option subnet-mask 255.255.0.0;\n"
                      "  option domain-name \"ib.cluster.example\";\n  option domain-name-servers 10.1.0.1;\n"
                      "  option interface-mtu 2044;\n}\n"),
            std::string::npos)
      << conf;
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
    std::string loaded = Run("named-checkzone -i local -D -o - " + z.origin + " " + dir_ + z.file, &status);
    // Its columns are padded with tabs and spaces: one space each.
    std::string squeezed;
    for (char c : loaded) {
      const bool blank = c == ' ' || c == '\t';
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
    if (!Have(c.program)) GTEST_SKIP() << Missing(c.program);
    Error e = ValidateContentAt(c.command, c.content, dir_ + "/file");
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace talvex::templating
