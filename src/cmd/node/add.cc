/*
 * Turns a host range and its flags into node records and stores them. The command's action copies
 * the range and notes which flags were given, then runAdd looks up the subnet, has RecordsToAdd
 * build the full list and passes it to the store in one call. Since the list is complete before
 * that call, a bad alias or attribute on the last node is refused before any node is written.
 */
#include "cmd/node/add.h"

#include <memory>
#include <utility>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "hostlist/compress.h"
#include "inventory/counting.h"
#include "inventory/store.h"
#include "log/logger.h"

namespace talvex::cmd::node {

namespace inv = talvex::inventory;

Result<std::vector<inv::NodeRecord>> RecordsToAdd(const AddOptions& opts, const inv::Subnet* subnet) {
  const NodeFields& f = opts.fields;
  // Given tells a flag that was typed from one left at its default; the two must be typed together
  // or not at all.
  if (f.Given("subnet") != f.Given("ip")) return Errorf("--subnet 与 --ip 必须同时指定");
  Result<std::vector<std::string>> names = inventory_cmd::ExpandRange(opts.range);
  if (!names) return names.error();
  const size_t n = names->size();

  Result<std::vector<std::pair<std::string, std::string>>> parsed = inventory_cmd::ParseAttributes(f.attrs);
  if (!parsed) return parsed.error();
  std::vector<std::pair<std::string, std::string>>& attrs = *parsed;
  // An empty list means the flag was not given. Otherwise it holds one entry per name, which the
  // indexing by i below relies on.
  std::vector<std::string> ips, macs;
  if (f.Given("ip")) {
    if (subnet == nullptr) return Errorf("--subnet 与 --ip 必须同时指定");
    Result<std::vector<std::string>> counted = inv::CountAddresses(*subnet, f.ip, n);
    if (!counted) return counted.error();
    ips = std::move(*counted);
  }
  if (f.Given("mac")) {
    Result<std::vector<std::string>> counted = inv::CountMacs(f.mac, n);
    if (!counted) return counted.error();
    macs = std::move(*counted);
  }
  const std::optional<inv::BootAction> boot = BootActionOf(f);

  std::vector<inv::NodeRecord> records(n);
  for (size_t i = 0; i < n; ++i) {
    inv::NodeRecord& r = records[i];
    r.node.name = (*names)[i];
    r.node.cpus = f.cpus;
    r.node.rack = f.rack;
    r.node.rank = f.rank;
    // An empty flag leaves the value that the record starts with.
    if (!f.arch.empty()) r.node.arch = f.arch;
    if (!f.os.empty()) r.node.os = f.os;
    // A MAC alone still makes an interface, but one without subnet, zone or address. With neither
    // flag the node has none.
    if (!ips.empty() || !macs.empty()) {
      inv::Interface& in = r.interfaces.emplace_back();
      if (!f.device.empty()) in.device = f.device;
      if (!ips.empty()) {
        in.subnet = subnet->name;
        in.zone = subnet->zone;
        in.ip = std::move(ips[i]);
      }
      if (!macs.empty()) in.mac = std::move(macs[i]);
    }
    for (const std::string& p : opts.aliases) {
      // The pattern %s-ib gives cn09-ib for cn09. The node count is passed because a pattern
      // without %s would repeat one alias on several nodes, and is refused for more than one.
      Result<std::string> alias = AliasFor(p, r.node.name, n);
      if (!alias) return alias.error();
      r.aliases.push_back(std::move(*alias));
    }
    for (const auto& [k, v] : attrs) r.attributes.push_back({k, v, std::nullopt});
    r.boot_action = boot;
  }
  return records;
}

Error runAdd(const AddOptions& opts, Session& session) {
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inv::Store store(**conn);
  std::optional<inv::Subnet> subnet;
  // Read before the records are built, since their interfaces take the subnet's name and zone.
  if (opts.fields.Given("subnet")) {
    Result<inv::Subnet> s = store.GetSubnet(opts.fields.subnet);
    if (!s) return s.error();
    subnet = std::move(*s);
  }
  Result<std::vector<inv::NodeRecord>> records = RecordsToAdd(opts, subnet ? &*subnet : nullptr);
  if (!records) return records.error();
  if (Error e = store.AddNodes(*records)) return e;
  inventory_cmd::CloseInventory(session);

  std::vector<std::string> names;
  names.reserve(records->size());
  for (const inv::NodeRecord& r : *records) names.push_back(r.node.name);
  // Taken beforehand because names is moved from in the call below, and the order in which
  // arguments are evaluated is unspecified.
  const size_t count = names.size();
  log::Infof("✅ 已添加 {} 个节点: {}", count, hostlist::Compress(std::move(names)));
  return {};
}

std::unique_ptr<cli::Command> NewAddCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "add <range>", "添加节点",
      "按主机范围添加节点, 每个名字一个节点; 指定子网和起始地址时, 每个节点一个网络接口, 地址依次递增。\n\n"
      "示例:\n"
      "  talvex node add cn[01-04] --cpus 64 --subnet cluster --ip 10.1.0.11 --mac 52:54:00:00:00:11\n"
      "  talvex node add gpu1 --alias gpu1-ib --attr gpu=a100");
  cmd->exact_args = 1;
  cmd->annotations["require-root"] = "true";
  auto opts = std::make_shared<AddOptions>();
  DeclareNodeFields(cmd->Flags(), opts->fields);
  cmd->Flags().StringList(&opts->aliases, "alias", 0, "别名模式，%s 代表节点名（如 %s-ib），可重复");
  cmd->run = WithSession(session, [opts](cli::Command& self, const cli::Args& args, Session& s) {
    // Safe to index because exact_args makes the parser refuse any other number of arguments.
    opts->range = args[0];
    NoteGivenFields(self, opts->fields);
    return runAdd(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
