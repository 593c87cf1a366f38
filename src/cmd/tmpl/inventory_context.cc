/*
 * Reads the run's database into the node list and subnets that templates see. ReadInventory
 * decides whether there is a database to read, loads the subnets, then lets the store walk the
 * node rows through a NodeInfoWalker. The walker fills one NodeInfo from Node to EndNode and
 * passes it to a callback that packs it into the list. Subnets must be loaded before the walk,
 * since each interface looks up its network there.
 */
#include "cmd/tmpl/inventory_context.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "db/db_type.h"
#include "inventory/natural_order.h"
#include "inventory/store.h"
#include "util/path.h"

namespace talvex::cmd::tmpl {

namespace {

using RowWalkerText = inventory::RowWalker::Text;

// A null column becomes an empty string, and the target is overwritten in place so that its
// storage can be reused.
void assign(std::string& to, RowWalkerText from) { to.assign(from.value_or(std::string_view())); }

// A subnet that matches both name and zone wins at once; failing that, one that matches by name
// alone is used. Null means the interface names no subnet or an unknown one.
const inventory::Subnet* findSubnet(const std::vector<inventory::Subnet>& subnets,
                                    const inventory::RowWalker::InterfaceRow& f) {
  if (!f.subnet) return nullptr;
  const inventory::Subnet* only = nullptr;
  for (const inventory::Subnet& s : subnets) {
    if (s.name != *f.subnet) continue;
    if (f.zone && s.zone == *f.zone) return &s;
    only = &s;
  }
  return only;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

templating::SubnetInfo SubnetInfoOf(const inventory::Subnet& s) {
  return {s.name, s.network, s.netmask, s.prefix, s.zone, s.mtu, s.serve_dns};
}

NodeInfoWalker::NodeInfoWalker(const std::vector<inventory::Subnet>& subnets,
                               std::function<Error(const templating::NodeInfo&)> done)
    : subnets_(subnets), done_(std::move(done)) {}

void NodeInfoWalker::Node(const NodeRow& row) {
  templating::NodeInfo& n = node_;
  n.Hostname.assign(row.name);
  // The record still holds the node before. IP and Domain need clearing here because EndNode sets
  // them only for a node with interfaces; otherwise such a node would inherit its predecessor's
  // address.
  n.Domain.clear();
  n.IP.clear();
  n.CPUs = row.cpus;
  n.Rack = row.rack;
  n.Rank = row.rank;
  assign(n.Arch, row.arch);
  assign(n.OS, row.os);
  n.Aliases.clear();
  n.Attributes.clear();
  n.Interfaces.clear();
  n.BootAction = {};
  n.PublicKeys.clear();
}

void NodeInfoWalker::Alias(std::string_view alias) { node_.Aliases.emplace_back(alias); }

void NodeInfoWalker::Attribute(std::string_view attr, Text value) {
  // try_emplace leaves a key that is already there untouched; plain assignment would let the last
  // row win.
  node_.Attributes.try_emplace(std::string(attr), value.value_or(std::string_view()));
}

void NodeInfoWalker::BootAction(Text action, Text kernel, Text initrd, Text cmdline) {
  templating::BootActionInfo& b = node_.BootAction;
  assign(b.Action, action);
  assign(b.Kernel, kernel);
  assign(b.Initrd, initrd);
  assign(b.Cmdline, cmdline);
}

void NodeInfoWalker::Interface(const InterfaceRow& f) {
  templating::InterfaceInfo& i = node_.Interfaces.emplace_back();
  assign(i.Device, f.device);
  if (f.name && !f.name->empty()) i.Name.assign(*f.name);
  else i.Name = i.Device;
  assign(i.IP, f.ip);
  assign(i.MAC, f.mac);
  assign(i.Subnet, f.subnet);
  assign(i.Zone, f.zone);
  i.VLAN = f.vlan.value_or(0);
  // With no matching subnet the network fields keep the defaults of a new InterfaceInfo.
  if (const inventory::Subnet* s = findSubnet(subnets_, f)) {
    i.Network = s->network;
    i.Netmask = s->netmask;
    i.Prefix = s->prefix;
    i.MTU = s->mtu;
    // Filled in before EndNode, which takes the node's Domain from the first interface's zone.
    if (i.Zone.empty()) i.Zone = s->zone;
  }
}

void NodeInfoWalker::PublicKey(std::string_view key) { node_.PublicKeys.emplace_back(key); }

Error NodeInfoWalker::EndNode() {
  if (!node_.Interfaces.empty()) {
    node_.IP = node_.Interfaces.front().IP;
    node_.Domain = node_.Interfaces.front().Zone;
  }
  return done_(node_);
}

Result<std::optional<Inventory>> ReadInventory(Session& session, bool required) {
  if (!required) {
    // Only a database that is there is read; the start-up check has
    // already said what is wrong with a configuration that did not load.
    const std::optional<config::Config>& cfg = session.Config();
    if (!cfg || db::ParseDBType(cfg->DB.Type) != db::DBType::SQLite) return std::optional<Inventory>();
    if (!fileExists(util::Join(cfg->DB.Path, cfg->DB.Name))) return std::optional<Inventory>();
  }
  Result<db::DB*> handle = session.GetDB();
  if (!handle) return handle.error();
  db::DB& database = **handle;
  // The handle has a path of its own, so the file is looked for again there before Connect is
  // reached.
  if (!required && !fileExists(database.FilePath())) return std::optional<Inventory>();
  if (Error e = database.Connect(false)) return Wrapf(e, "读取节点清单失败: {}");
  inventory::Store store(*database.connection());
  Result<std::vector<inventory::Subnet>> subnets = store.ListSubnets();
  if (!subnets) return Wrapf(subnets.error(), "读取节点清单失败: {}");
  // Each node is packed as its rows are read, so that nothing of it is
  // held beside its packed form. The nodes then go in the order of `node
  // list`: natural order of names, nodes of one name by id (the order they
  // came in); whether they came in that order already is seen as they come.
  Inventory inv;
  inv.nodes = std::make_shared<templating::NodeList>();
  templating::NodeList& nodes = *inv.nodes;
  bool sorted = true;
  // The walker keeps a reference to the subnets and the callback refers to locals, so all of them
  // must outlive the walk.
  NodeInfoWalker walker(*subnets, [&](const templating::NodeInfo& n) -> Error {
    // Comparing with the last node added is enough to notice disorder, and must come before Add.
    // node2 then node10 stays sorted; node10 then node2 clears the flag. Equal names do not clear
    // it.
    if (sorted && nodes.size() > 0 && inventory::NaturalLess()(n.Hostname, nodes.Hostname(nodes.size() - 1)))
      sorted = false;
    nodes.Add(n);
    return {};
  });
  Error e = store.WalkNodeRows(walker);
  if (e) return Wrapf(e, "读取节点清单失败: {}");
  if (!sorted) nodes.SortByHostname(inventory::NaturalLess());
  inv.subnets.reserve(subnets->size());
  for (const inventory::Subnet& s : *subnets) inv.subnets.push_back(SubnetInfoOf(s));
  return std::optional<Inventory>(std::move(inv));
}

}  // namespace talvex::cmd::tmpl
