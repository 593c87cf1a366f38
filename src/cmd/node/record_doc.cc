/*
 * Converts inventory records to and from their two document forms. InventoryValue builds the YAML
 * tree from SubnetValue and NodeValue, and ReadInventory takes a parsed tree back through Reader,
 * which checks field names and types and reports the first error with file, line and field path.
 * NodesTable and ReadNodesCSV do the same for a flat table that shares the kCSVColumns order and
 * holds one interface per node. The key names written on one side must stay among those accepted
 * on the other, or an export no longer imports.
 */
#include "cmd/node/record_doc.h"

#include <fmt/ranges.h>

#include <charconv>
#include <functional>
#include <map>
#include <utility>

#include "cmd/node/csv_reader.h"
#include "inventory/ipv4.h"

namespace talvex::cmd::inventory_cmd {

namespace inv = talvex::inventory;
using tabular::Value;

namespace {

// Keeps null apart from empty text: an unset value becomes null, an empty string stays a string.
Value text(const inv::OptText& v) { return Value::TextOrNull(v); }

}  // namespace

// The prefix is written for the person reading the file; Reader::Subnet accepts the key but works
// the number out again from network and netmask.
Value SubnetValue(const inv::Subnet& s) {
  return Value::Map({{"name", Value::Text(s.name)},
                     {"network", Value::Text(s.network)},
                     {"netmask", Value::Text(s.netmask)},
                     {"prefix", Value::Int(s.prefix)},
                     {"zone", Value::Text(s.zone)},
                     {"mtu", Value::Int(s.mtu)},
                     {"serve_dns", Value::Bool(s.serve_dns)}});
}

// Writes the same top-level keys for any node, with null or an empty list where it has nothing. A
// key added here must also go into the list that Reader::Node accepts, since that refuses unknown
// ones.
Value NodeValue(const inv::NodeRecord& r) {
  const inv::Node& n = r.node;
  Value v = Value::Map({{"name", Value::Text(n.name)},
                        {"cpus", Value::Int(n.cpus)},
                        {"rack", Value::Int(n.rack)},
                        {"rank", Value::Int(n.rank)},
                        {"arch", text(n.arch)},
                        {"os", text(n.os)},
                        {"runaction", text(n.runaction)},
                        {"installaction", text(n.installaction)}});
  Value aliases = Value::List();
  for (const std::string& a : r.aliases) aliases.Append(Value::Text(a));
  v.Set("aliases", std::move(aliases));

  // An attribute stored once without a shadow value reads best as its value;
  // any other keeps every row, so that nothing is lost on the way back.
  std::vector<std::string> keys;
  // The map sorts its keys, so the vector above keeps the order in which names first appear. Rows
  // a, b, a give keys {a, b}, with two rows under a. The pointers refer into r.attributes, which
  // does not change here.
  std::map<std::string, std::vector<const inv::Attribute*>> rows;
  for (const inv::Attribute& a : r.attributes) {
    auto& list = rows[a.attr];
    // An empty list means this name is new, so it enters keys exactly once however many rows
    // follow.
    if (list.empty()) keys.push_back(a.attr);
    list.push_back(&a);
  }
  Value attrs = Value::Map();
  for (const std::string& k : keys) {
    const auto& list = rows[k];
    // One row gpu/a100 without a shadow becomes "gpu: a100". A second row, or a shadow value,
    // turns the entry into a list of {value, shadow} mappings, and Reader::Node takes both shapes.
    if (list.size() == 1 && !list[0]->shadow) {
      attrs.Set(k, text(list[0]->value));
      continue;
    }
    Value all = Value::List();
    for (const inv::Attribute* a : list) {
      all.Append(Value::Map({{"value", text(a->value)}, {"shadow", text(a->shadow)}}));
    }
    attrs.Set(k, std::move(all));
  }
  v.Set("attributes", std::move(attrs));

  if (r.boot_action) {
    const inv::BootAction& b = *r.boot_action;
    v.Set("boot_action", Value::Map({{"action", text(b.action)},
                                     {"kernel", text(b.kernel)},
                                     {"initrd", text(b.initrd)},
                                     {"cmdline", text(b.cmdline)}}));
  } else {
    // Null records that the node has no boot action, which differs from a boot action whose four
    // fields are all null; reading keeps the two apart.
    v.Set("boot_action", Value::Null());
  }

  Value dists = Value::List();
  for (const inv::Distribution& d : r.distributions) {
    dists.Append(Value::Map({{"name", Value::Text(d.name)},
                             {"version", text(d.version)},
                             {"lang", text(d.lang)},
                             {"os_release", text(d.os_release)}}));
  }
  v.Set("distributions", std::move(dists));

  Value rules = Value::List();
  for (const inv::FirewallRule& f : r.firewall_rules) {
    rules.Append(Value::Map({{"rulename", Value::Text(f.rulename)},
                             {"rulesrc", Value::Text(f.rulesrc)},
                             {"insubnet", Value::IntOrNull(f.insubnet)},
                             {"outsubnet", Value::IntOrNull(f.outsubnet)},
                             {"service", text(f.service)},
                             {"protocol", text(f.protocol)},
                             {"action", text(f.action)},
                             {"chain", text(f.chain)},
                             {"flags", text(f.flags)},
                             {"comment", text(f.comment)}}));
  }
  v.Set("firewall_rules", std::move(rules));

  Value ifaces = Value::List();
  for (const inv::Interface& i : r.interfaces) {
    ifaces.Append(Value::Map({{"device", text(i.device)},
                              {"ip", text(i.ip)},
                              {"mac", text(i.mac)},
                              {"subnet", text(i.subnet)},
                              {"zone", text(i.zone)},
                              {"name", text(i.name)},
                              {"module", text(i.module)},
                              {"vlan", Value::IntOrNull(i.vlan)},
                              {"options", text(i.options)},
                              {"channel", text(i.channel)},
                              {"disable_kvm", Value::Bool(i.disable_kvm)}}));
  }
  v.Set("interfaces", std::move(ifaces));

  Value parts = Value::List();
  // These fields are plain strings and are written as text even when empty. That matters on the
  // way back, where Required refuses a null but accepts an empty string.
  for (const inv::Partition& p : r.partitions) {
    parts.Append(Value::Map({{"device", Value::Text(p.device)},
                             {"formatflags", Value::Text(p.formatflags)},
                             {"fstype", Value::Text(p.fstype)},
                             {"mountpoint", Value::Text(p.mountpoint)},
                             {"partitionflags", Value::Text(p.partitionflags)},
                             {"partitionid", Value::Text(p.partitionid)},
                             {"partitionsize", Value::Text(p.partitionsize)},
                             {"sectorstart", Value::Text(p.sectorstart)}}));
  }
  v.Set("partitions", std::move(parts));

  Value keysv = Value::List();
  for (const inv::PublicKey& k : r.public_keys) {
    keysv.Append(Value::Map({{"key", Value::Text(k.key)}, {"description", text(k.description)}}));
  }
  v.Set("public_keys", std::move(keysv));
  return v;
}

// Subnets come before nodes in the mapping, though ReadInventory looks both up by key and does not
// depend on their order in the file.
Value InventoryValue(const InventoryDoc& doc) {
  Value subnets = Value::List();
  for (const inv::Subnet& s : doc.subnets) subnets.Append(SubnetValue(s));
  Value nodes = Value::List();
  for (const inv::NodeRecord& r : doc.nodes) nodes.Append(NodeValue(r));
  return Value::Map({{"subnets", std::move(subnets)}, {"nodes", std::move(nodes)}});
}

namespace {

// The first line a node of the document can be placed at: its own for a
// scalar, else that of the first scalar inside it.
int lineOf(const yaml::Node& n) {
  // A line of 0 or less means the node has no place of its own, so the search goes depth first
  // into list items and then mapping values.
  if (n.line > 0) return n.line;
  for (const yaml::Node& i : n.items)
    if (int l = lineOf(i); l > 0) return l;
  for (const auto& [k, v] : n.pairs)
    if (int l = lineOf(v); l > 0) return l;
  // Nothing inside has a line either, as with an empty list; Fail then falls back to the root.
  return 0;
}

// Reads the fields of one document, remembering where it is for messages.
class Reader {
 public:
  // Holds a view of the file name and a reference to the root, so both must outlive the Reader.
  Reader(std::string_view file, const yaml::Node& root) : file_(file), root_(root) {}

  // Builds the message the other methods return. If neither the node nor the whole document can be
  // placed, the line is given as 0.
  Error Fail(const yaml::Node& at, const std::string& field, std::string_view reason) const {
    int line = lineOf(at);
    if (line == 0) line = lineOf(root_);
    return Errorf("{} 第 {} 行: 字段 {}: {}", file_, line, field, reason);
  }

  // A mapping whose keys are all among `known`.
  Error Mapping(const yaml::Node& n, const std::string& field, std::initializer_list<std::string_view> known) const {
    // An unknown key is an error and is not skipped, so a misspelt name cannot silently lose data:
    // "cpu" in the first node is reported as nodes[0].cpu, at the line of its value.
    if (!n.IsMapping()) return Fail(n, field, "应为映射");
    for (const auto& [k, v] : n.pairs) {
      bool ok = false;
      for (std::string_view w : known) ok = ok || k == w;
      if (!ok) return Fail(v, field + "." + k, "未知字段");
    }
    return {};
  }

  // Absent and null both leave out unset, while an empty string is a value. A scalar is taken by
  // its text whatever it looks like, so a version written as 9 is read as "9".
  Error Text(const yaml::Node& map, std::string_view key, const std::string& field, inv::OptText& out) const {
    const yaml::Node* n = map.Find(key);
    if (n == nullptr || n->IsNull()) {
      out.reset();
      return {};
    }
    if (!n->IsScalar()) return Fail(*n, field + "." + std::string(key), "应为文本");
    out = n->text;
    return {};
  }

  // Builds on Text, so a null counts as missing just as an absent key does, but an empty string
  // passes. A missing field has no line, which is why the error points at the mapping that should
  // hold it.
  Error Required(const yaml::Node& map, std::string_view key, const std::string& field, std::string& out) const {
    inv::OptText v;
    if (Error e = Text(map, key, field, v)) return e;
    if (!v) return Fail(map, field + "." + std::string(key), "缺少该字段");
    out = std::move(*v);
    return {};
  }

  // Absent and null leave out unset, and the caller chooses what that means.
  Error Int(const yaml::Node& map, std::string_view key, const std::string& field, inv::OptInt& out) const {
    const yaml::Node* n = map.Find(key);
    if (n == nullptr || n->IsNull()) {
      out.reset();
      return {};
    }
    std::int64_t v = 0;
    const char* end = n->text.data() + n->text.size();
    auto [p, ec] = std::from_chars(n->text.data(), end, v);
    // from_chars stops at the first character that does not fit, so p must have reached the end:
    // "8x" parses 8 but is refused. Leading spaces and a plus sign are refused too, and a number
    // beyond 64 bits sets ec.
    if (!n->IsScalar() || ec != std::errc() || p != end || n->text.empty()) {
      return Fail(*n, field + "." + std::string(key), "应为整数, 实为 '" + n->text + "'");
    }
    out = v;
    return {};
  }

  // Only the exact lower-case words count; "yes" or "True" is an error. Absent and null both read
  // as false.
  Error Bool(const yaml::Node& map, std::string_view key, const std::string& field, bool& out) const {
    const yaml::Node* n = map.Find(key);
    if (n == nullptr || n->IsNull()) {
      out = false;
      return {};
    }
    if (n->IsScalar() && (n->text == "true" || n->text == "false")) {
      out = n->text == "true";
      return {};
    }
    return Fail(*n, field + "." + std::string(key), "应为 true 或 false, 实为 '" + n->text + "'");
  }

  // Each item of the list at `key` (absent or null: none), read by `each`.
  Error List(const yaml::Node& map, std::string_view key, const std::string& field,
             const std::function<Error(const yaml::Node&, const std::string&)>& each) const {
    const yaml::Node* n = map.Find(key);
    if (n == nullptr || n->IsNull()) return {};
    // Paths grow as lists nest: "nodes" at the top gives nodes[0], and the interfaces of that node
    // give nodes[0](cn01).interfaces[1]. An empty field avoids a leading dot. Indexes count from
    // 0, unlike the line numbers.
    const std::string here = field.empty() ? std::string(key) : field + "." + std::string(key);
    if (!n->IsSequence()) return Fail(*n, here, "应为列表");
    for (size_t i = 0; i < n->items.size(); ++i) {
      // The first item that fails ends the list, and its error goes back unchanged because it
      // already carries the full path.
      if (Error e = each(n->items[i], here + "[" + std::to_string(i) + "]")) return e;
    }
    return {};
  }

  Result<inv::Subnet> Subnet(const yaml::Node& n, const std::string& field) const {
    if (Error e = Mapping(n, field, {"name", "network", "netmask", "prefix", "zone", "mtu", "serve_dns"})) return e;
    inv::Subnet s;
    inv::OptInt mtu;
    if (Error e = Required(n, "name", field, s.name)) return e;
    if (Error e = Required(n, "network", field, s.network)) return e;
    if (Error e = Required(n, "netmask", field, s.netmask)) return e;
    if (Error e = Required(n, "zone", field, s.zone)) return e;
    if (Error e = Int(n, "mtu", field, mtu)) return e;
    if (Error e = Bool(n, "serve_dns", field, s.serve_dns)) return e;
    // Without an mtu in the file the subnet keeps the default of its type.
    if (mtu) s.mtu = *mtu;
    // As reading it from the database would give.
    if (Result<inv::Network> net = inv::Network::FromMask(s.network, s.netmask)) s.prefix = net->prefix();
    return s;
  }

  // Checks the field names first, then reads the fields into one record; the first error ends the
  // node, and the half-filled record is dropped with it.
  Result<inv::NodeRecord> Node(const yaml::Node& n, const std::string& at) const {
    if (Error e = Mapping(n, at,
                          {"name", "cpus", "rack", "rank", "arch", "os", "runaction", "installaction",
                           "aliases", "attributes", "boot_action", "distributions", "firewall_rules",
                           "interfaces", "partitions", "public_keys"})) {
      return e;
    }
    inv::NodeRecord r;
    inv::Node& node = r.node;
    // The name is read before the rest so that later messages can show it: the path turns from
    // nodes[0] into nodes[0](cn01).
    if (Error e = Required(n, "name", at, node.name)) return e;
    const std::string field = at + "(" + node.name + ")";
    inv::OptInt cpus, rack, rank;
    if (Error e = Int(n, "cpus", field, cpus)) return e;
    if (Error e = Int(n, "rack", field, rack)) return e;
    if (Error e = Int(n, "rank", field, rank)) return e;
    // The record has no null for these three, so a missing or null number becomes 0.
    node.cpus = cpus.value_or(0);
    node.rack = rack.value_or(0);
    node.rank = rank.value_or(0);
    if (Error e = Text(n, "arch", field, node.arch)) return e;
    if (Error e = Text(n, "os", field, node.os)) return e;
    if (Error e = Text(n, "runaction", field, node.runaction)) return e;
    if (Error e = Text(n, "installaction", field, node.installaction)) return e;

    if (Error e = List(n, "aliases", field, [&](const yaml::Node& a, const std::string& f) -> Error {
          if (!a.IsScalar()) return Fail(a, f, "应为文本");
          r.aliases.push_back(a.text);
          return {};
        })) {
      return e;
    }

    // Attribute names are free, so Mapping with its fixed list cannot check them, and the pairs
    // are walked here. Absent and null both mean no attributes.
    if (const yaml::Node* attrs = n.Find("attributes"); attrs != nullptr && !attrs->IsNull()) {
      const std::string af = field + ".attributes";
      if (!attrs->IsMapping()) return Fail(*attrs, af, "应为映射");
      for (const auto& [key, v] : attrs->pairs) {
        const std::string kf = af + "." + key;
        if (v.IsNull() || v.IsScalar()) {
          // The short form stands for one row without a shadow. A null keeps the row and gives it
          // a null value, so the attribute itself is not lost.
          r.attributes.push_back({key, v.IsNull() ? inv::OptText() : inv::OptText(v.text), std::nullopt});
          continue;
        }
        if (!v.IsSequence()) return Fail(v, kf, "应为文本或 {value, shadow} 的列表");
        // Each item becomes a row of its own under the same name, in file order. An empty list
        // adds no row, so the attribute disappears.
        for (size_t i = 0; i < v.items.size(); ++i) {
          const yaml::Node& item = v.items[i];
          const std::string itf = kf + "[" + std::to_string(i) + "]";
          if (Error err = Mapping(item, itf, {"value", "shadow"})) return err;
          inv::Attribute a{key, {}, {}};
          if (Error err = Text(item, "value", itf, a.value)) return err;
          if (Error err = Text(item, "shadow", itf, a.shadow)) return err;
          r.attributes.push_back(std::move(a));
        }
      }
    }

    // Absent or null leaves r.boot_action unset. A mapping sets it even if its four fields are
    // null, which matches what NodeValue writes for the two cases.
    if (const yaml::Node* b = n.Find("boot_action"); b != nullptr && !b->IsNull()) {
      const std::string bf = field + ".boot_action";
      if (Error e = Mapping(*b, bf, {"action", "kernel", "initrd", "cmdline"})) return e;
      inv::BootAction ba;
      if (Error e = Text(*b, "action", bf, ba.action)) return e;
      if (Error e = Text(*b, "kernel", bf, ba.kernel)) return e;
      if (Error e = Text(*b, "initrd", bf, ba.initrd)) return e;
      if (Error e = Text(*b, "cmdline", bf, ba.cmdline)) return e;
      r.boot_action = std::move(ba);
    }

    // The lists from here on share one pattern: check the item's keys, fill a local record, and
    // append it only when its last field has been read. f is the item's own path, index included.
    if (Error e = List(n, "distributions", field, [&](const yaml::Node& d, const std::string& f) -> Error {
          if (Error err = Mapping(d, f, {"name", "version", "lang", "os_release"})) return err;
          inv::Distribution x;
          if (Error err = Required(d, "name", f, x.name)) return err;
          if (Error err = Text(d, "version", f, x.version)) return err;
          if (Error err = Text(d, "lang", f, x.lang)) return err;
          if (Error err = Text(d, "os_release", f, x.os_release)) return err;
          r.distributions.push_back(std::move(x));
          return {};
        })) {
      return e;
    }

    if (Error e = List(n, "firewall_rules", field, [&](const yaml::Node& d, const std::string& f) -> Error {
          if (Error err = Mapping(d, f, {"rulename", "rulesrc", "insubnet", "outsubnet", "service", "protocol",
                                       "action", "chain", "flags", "comment"})) {
            return err;
          }
          inv::FirewallRule x;
          if (Error err = Required(d, "rulename", f, x.rulename)) return err;
          if (Error err = Required(d, "rulesrc", f, x.rulesrc)) return err;
          // Unlike cpus or rack, these stay optional in the record, so null is kept and does not
          // turn into 0.
          if (Error err = Int(d, "insubnet", f, x.insubnet)) return err;
          if (Error err = Int(d, "outsubnet", f, x.outsubnet)) return err;
          if (Error err = Text(d, "service", f, x.service)) return err;
          if (Error err = Text(d, "protocol", f, x.protocol)) return err;
          if (Error err = Text(d, "action", f, x.action)) return err;
          if (Error err = Text(d, "chain", f, x.chain)) return err;
          if (Error err = Text(d, "flags", f, x.flags)) return err;
          if (Error err = Text(d, "comment", f, x.comment)) return err;
          r.firewall_rules.push_back(std::move(x));
          return {};
        })) {
      return e;
    }

    if (Error e = List(n, "interfaces", field, [&](const yaml::Node& d, const std::string& f) -> Error {
          if (Error err = Mapping(d, f, {"device", "ip", "mac", "subnet", "zone", "name", "module", "vlan",
                                       "options", "channel", "disable_kvm"})) {
            return err;
          }
          inv::Interface x;
          // No interface field is required: the text fields and vlan may be null, and disable_kvm
          // is then false.
          if (Error err = Text(d, "device", f, x.device)) return err;
          if (Error err = Text(d, "ip", f, x.ip)) return err;
          if (Error err = Text(d, "mac", f, x.mac)) return err;
          if (Error err = Text(d, "subnet", f, x.subnet)) return err;
          if (Error err = Text(d, "zone", f, x.zone)) return err;
          if (Error err = Text(d, "name", f, x.name)) return err;
          if (Error err = Text(d, "module", f, x.module)) return err;
          if (Error err = Int(d, "vlan", f, x.vlan)) return err;
          if (Error err = Text(d, "options", f, x.options)) return err;
          if (Error err = Text(d, "channel", f, x.channel)) return err;
          if (Error err = Bool(d, "disable_kvm", f, x.disable_kvm)) return err;
          r.interfaces.push_back(std::move(x));
          return {};
        })) {
      return e;
    }

    if (Error e = List(n, "partitions", field, [&](const yaml::Node& d, const std::string& f) -> Error {
          if (Error err = Mapping(d, f, {"device", "formatflags", "fstype", "mountpoint", "partitionflags",
                                       "partitionid", "partitionsize", "sectorstart"})) {
            return err;
          }
          inv::Partition x;
          // All eight fields must be present and not null, though they may be empty text, which is
          // how NodeValue writes a blank one.
          if (Error err = Required(d, "device", f, x.device)) return err;
          if (Error err = Required(d, "formatflags", f, x.formatflags)) return err;
          if (Error err = Required(d, "fstype", f, x.fstype)) return err;
          if (Error err = Required(d, "mountpoint", f, x.mountpoint)) return err;
          if (Error err = Required(d, "partitionflags", f, x.partitionflags)) return err;
          if (Error err = Required(d, "partitionid", f, x.partitionid)) return err;
          if (Error err = Required(d, "partitionsize", f, x.partitionsize)) return err;
          if (Error err = Required(d, "sectorstart", f, x.sectorstart)) return err;
          r.partitions.push_back(std::move(x));
          return {};
        })) {
      return e;
    }

    if (Error e = List(n, "public_keys", field, [&](const yaml::Node& d, const std::string& f) -> Error {
          if (Error err = Mapping(d, f, {"key", "description"})) return err;
          inv::PublicKey x;
          if (Error err = Required(d, "key", f, x.key)) return err;
          if (Error err = Text(d, "description", f, x.description)) return err;
          r.public_keys.push_back(std::move(x));
          return {};
        })) {
      return e;
    }
    return r;
  }

 private:
  std::string_view file_;
  const yaml::Node& root_;
};

}  // namespace

// Takes the subnets before the nodes, so an error in a subnet is reported first even when the file
// lists nodes above it. Names are not compared between the two lists here.
Result<InventoryDoc> ReadInventory(const yaml::Node& root, std::string_view file) {
  Reader rd(file, root);
  InventoryDoc doc;
  // An empty file or a bare null is an empty document and no error at this level; runImport is
  // what refuses it for having no nodes.
  if (root.IsNull()) return doc;
  // Without this check a misspelt "node:" would read as a document with no nodes at all.
  if (Error e = rd.Mapping(root, "(文档)", {"subnets", "nodes"})) return e;
  if (Error e = rd.List(root, "subnets", "", [&](const yaml::Node& n, const std::string& f) -> Error {
        Result<inv::Subnet> s = rd.Subnet(n, f);
        if (!s) return s.error();
        doc.subnets.push_back(std::move(*s));
        return {};
      })) {
    return e;
  }
  if (Error e = rd.List(root, "nodes", "", [&](const yaml::Node& n, const std::string& f) -> Error {
        Result<inv::NodeRecord> r = rd.Node(n, f);
        if (!r) return r.error();
        doc.nodes.push_back(std::move(*r));
        return {};
      })) {
    return e;
  }
  return doc;
}

namespace {

// Constant data, so that no run pays for building it before main.
constexpr std::string_view kCSVColumns[] = {
    "name", "cpus", "rack", "rank", "arch", "os", "runaction", "installaction", "device", "ip", "mac",
    "subnet", "zone"};

}  // namespace

// Flattens each node to one row in kCSVColumns order. Only the first interface fits, and aliases,
// attributes and the other lists have no column.
tabular::Table NodesTable(const std::vector<inv::NodeRecord>& nodes) {
  tabular::Table t;
  t.columns.assign(std::begin(kCSVColumns), std::end(kCSVColumns));
  t.rows.reserve(nodes.size());
  for (const inv::NodeRecord& r : nodes) {
    const inv::Node& n = r.node;
    // Stands in for a node without interfaces, so that the row still has its five interface
    // columns. It lives for the whole loop pass because i may refer to it.
    const inv::Interface none;
    const inv::Interface& i = r.interfaces.empty() ? none : r.interfaces.front();
    t.rows.push_back({Value::Text(n.name), Value::Int(n.cpus), Value::Int(n.rack), Value::Int(n.rank),
                      text(n.arch), text(n.os), text(n.runaction), text(n.installaction), text(i.device),
                      text(i.ip), text(i.mac), text(i.subnet), text(i.zone)});
  }
  return t;
}

// Reads what NodesTable lays out. Columns are found by position, so the header must match
// kCSVColumns exactly before any row is looked at.
Result<std::vector<inv::NodeRecord>> ReadNodesCSV(std::string_view csv, std::string_view file) {
  Result<std::vector<CSVRecord>> recs = ParseCSV(csv);
  // The parser's message already names the line, so only the file goes in front of it.
  if (!recs) return Errorf("{} {}", file, recs.error().message());
  if (recs->empty()) return std::vector<inv::NodeRecord>{};
  const CSVRecord& head = recs->front();
  // The count is compared first, and the loop stops at the first mismatch, so head.fields is never
  // indexed past its end. A null header field equals no column name.
  bool same = head.fields.size() == std::size(kCSVColumns);
  for (size_t i = 0; same && i < std::size(kCSVColumns); ++i) same = head.fields[i] == kCSVColumns[i];
  if (!same) return Errorf("{} 第 {} 行: 表头应为 {}", file, head.line, fmt::join(kCSVColumns, ","));

  std::vector<inv::NodeRecord> out;
  // The header is not a node, and recs is known not to be empty here, so the subtraction cannot
  // wrap.
  out.reserve(recs->size() - 1);
  for (size_t r = 1; r < recs->size(); ++r) {
    const CSVRecord& rec = (*recs)[r];
    // rec.line is where the record starts, so an error in a field after a quoted line break still
    // names the record's first line.
    auto fail = [&](size_t col, std::string_view reason) {
      return Errorf("{} 第 {} 行: 字段 {}: {}", file, rec.line, kCSVColumns[col], reason);
    };
    // Must come before any f[...] below, which index all 13 columns without a check of their own.
    if (rec.fields.size() != std::size(kCSVColumns)) {
      return Errorf("{} 第 {} 行: 应有 {} 个字段, 实有 {} 个", file, rec.line, std::size(kCSVColumns), rec.fields.size());
    }
    const auto& f = rec.fields;
    inv::NodeRecord n;
    // A null and a quoted empty name are both refused.
    if (!f[0] || f[0]->empty()) return fail(0, "缺少节点名");
    n.node.name = *f[0];
    // Same order as columns 1 to 3, so column c fills ints[c - 1].
    std::int64_t* ints[] = {&n.node.cpus, &n.node.rack, &n.node.rank};
    for (size_t c = 1; c <= 3; ++c) {
      // An unquoted empty field is null and keeps the record's default; a quoted empty one goes on
      // and is refused as not a number.
      if (!f[c]) continue;
      const char* end = f[c]->data() + f[c]->size();
      auto [p, ec] = std::from_chars(f[c]->data(), end, *ints[c - 1]);
      if (ec != std::errc() || p != end || f[c]->empty()) return fail(c, "应为整数, 实为 '" + *f[c] + "'");
    }
    // Copied as optionals, so null and quoted empty text stay different in the record.
    n.node.arch = f[4];
    n.node.os = f[5];
    n.node.runaction = f[6];
    n.node.installaction = f[7];
    // One filled column is enough to make an interface. The row "cn01,8,1,2,,,,,,,,," has 13
    // fields with the last nine null, and gives a node without interfaces.
    if (f[8] || f[9] || f[10] || f[11] || f[12]) {
      inv::Interface& i = n.interfaces.emplace_back();
      i.device = f[8];
      i.ip = f[9];
      i.mac = f[10];
      i.subnet = f[11];
      i.zone = f[12];
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace talvex::cmd::inventory_cmd
