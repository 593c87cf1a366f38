/*
 * Adds a subnet to the inventory database from a name and a CIDR network. runAdd parses the
 * network and checks the zone, opens the inventory, fills a Subnet from the parsed parts and the
 * options, and lets the store insert it.
 */
#include "cmd/subnet/add.h"

#include <memory>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/subnet/subnet.h"
#include "inventory/ipv4.h"
#include "inventory/store.h"
#include "log/logger.h"

namespace talvex::cmd::subnet {

Error runAdd(const AddOptions& opts, Session& session) {
  // Input is checked before the inventory is opened, so a bad network or an empty zone never
  // reaches the database.
  Result<inventory::Network> net = inventory::Network::FromCidr(opts.network);
  if (!net) return net.error();
  if (opts.zone.empty()) return Errorf("DNS 区域为空");
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inventory::Store store(**conn);
  inventory::Subnet s;
  s.name = opts.name;
  s.zone = opts.zone;
  s.network = inventory::FormatIPv4(net->address());
  s.netmask = inventory::FormatIPv4(net->mask());
  s.mtu = opts.mtu;
  s.serve_dns = opts.serve_dns;
  if (Error e = store.AddSubnet(s)) return e;
  // The store was built on this connection, so it must not be used past here; the message below
  // needs only local values.
  inventory_cmd::CloseInventory(session);
  log::Infof("✅ 已添加子网 {}: {} (区域 {})", s.name, net->Cidr(), s.zone);
  return {};
}

std::unique_ptr<cli::Command> NewAddCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "add <name>", "添加子网",
      "添加一个子网; 网络地址不得含主机位, 同一 DNS 区域内名称唯一。\n\n"
      "示例:\n"
      "  talvex subnet add cluster --network 10.1.0.0/16\n"
      "  talvex subnet add ib --network 10.2.0.0/16 --mtu 65520 --dns-zone ib.cluster.local");
  cmd->exact_args = 1;
  cmd->annotations["require-root"] = "true";
  auto opts = std::make_shared<AddOptions>();
  const AddOptions d;
  cli::FlagSet& flags = cmd->Flags();
  flags.String(&opts->network, "network", 0, d.network, "网络地址及前缀长度，如 10.1.0.0/16");
  flags.String(&opts->zone, "dns-zone", 0, d.zone, "DNS 区域");
  flags.Int(&opts->mtu, "mtu", 0, d.mtu, "MTU");
  flags.Bool(&opts->serve_dns, "serve-dns", 0, d.serve_dns, "为该子网提供 DNS 服务");
  // Unlike the other flags, the network has no usable default.
  cmd->MarkFlagRequired("network");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runAdd(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::subnet
