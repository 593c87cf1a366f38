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

std::string textOf(inventory::OptText& t) { return t ? std::move(*t) : std::string(); }

const inventory::Subnet* findSubnet(const std::vector<inventory::Subnet>& subnets, const inventory::Interface& f) {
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

templating::NodeInfo NodeInfoOf(inventory::NodeRecord r, const std::vector<inventory::Subnet>& subnets) {
  templating::NodeInfo n;
  n.Hostname = std::move(r.node.name);
  n.CPUs = r.node.cpus;
  n.Rack = r.node.rack;
  n.Rank = r.node.rank;
  n.Arch = textOf(r.node.arch);
  n.OS = textOf(r.node.os);
  n.Aliases = std::move(r.aliases);
  for (inventory::Attribute& a : r.attributes) n.Attributes.emplace(std::move(a.attr), textOf(a.value));
  n.Interfaces.reserve(r.interfaces.size());
  for (inventory::Interface& f : r.interfaces) {
    templating::InterfaceInfo i;
    // The subnet is looked up before the record's texts move away.
    const inventory::Subnet* s = findSubnet(subnets, f);
    i.Device = textOf(f.device);
    i.Name = f.name && !f.name->empty() ? std::move(*f.name) : i.Device;
    i.IP = textOf(f.ip);
    i.MAC = textOf(f.mac);
    i.Subnet = textOf(f.subnet);
    i.Zone = textOf(f.zone);
    i.VLAN = f.vlan.value_or(0);
    if (s) {
      i.Network = s->network;
      i.Netmask = s->netmask;
      i.Prefix = s->prefix;
      i.MTU = s->mtu;
      if (i.Zone.empty()) i.Zone = s->zone;
    }
    n.Interfaces.push_back(std::move(i));
  }
  if (!n.Interfaces.empty()) {
    n.IP = n.Interfaces.front().IP;
    n.Domain = n.Interfaces.front().Zone;
  }
  if (r.boot_action) {
    n.BootAction = {textOf(r.boot_action->action), textOf(r.boot_action->kernel),
                    textOf(r.boot_action->initrd), textOf(r.boot_action->cmdline)};
  }
  n.PublicKeys.reserve(r.public_keys.size());
  for (inventory::PublicKey& k : r.public_keys) n.PublicKeys.push_back(std::move(k.key));
  return n;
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
  if (!required && !fileExists(database.FilePath())) return std::optional<Inventory>();
  if (Error e = database.Connect(false)) return Wrapf(e, "读取节点清单失败: {}");
  inventory::Store store(*database.connection());
  Result<std::vector<inventory::Subnet>> subnets = store.ListSubnets();
  if (!subnets) return Wrapf(subnets.error(), "读取节点清单失败: {}");
  // Each record is converted as it is read, so that no more than one of
  // them is held; the nodes then go in the order of `node list`: natural
  // order of names, nodes of one name by id (the order they came in).
  Inventory inv;
  templating::NodeValues made;
  Error e = store.ForEachRecord([&](std::int64_t, inventory::NodeRecord& r) -> Error {
    inv.nodes.push_back(made.Add(NodeInfoOf(std::move(r), *subnets)));
    return {};
  });
  if (e) return Wrapf(e, "读取节点清单失败: {}");
  const auto before = [](const templating::text::Value& a, const templating::text::Value& b) {
    return inventory::NaturalLess()(a.Field("Hostname")->AsString(),
                                    b.Field("Hostname")->AsString());
  };
  if (!std::is_sorted(inv.nodes.begin(), inv.nodes.end(), before))
    std::stable_sort(inv.nodes.begin(), inv.nodes.end(), before);
  inv.subnets.reserve(subnets->size());
  for (const inventory::Subnet& s : *subnets) inv.subnets.push_back(SubnetInfoOf(s));
  return std::optional<Inventory>(std::move(inv));
}

}  // namespace talvex::cmd::tmpl
