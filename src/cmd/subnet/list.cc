/*
 * Lists the recorded subnets as a table, JSON, YAML or CSV. runList parses the format, reads every
 * subnet through the store, builds one row for each and writes the rendered text to opts.out.
 */
#include "cmd/subnet/list.h"

#include <memory>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/subnet/subnet.h"
#include "inventory/store.h"
#include "log/logger.h"
#include "tabular/format.h"

namespace talvex::cmd::subnet {

using tabular::Value;

Error runList(const ListOptions& opts, Session& session) {
  // Parsed first, so an unknown format fails before the inventory is opened.
  Result<tabular::Format> format = tabular::ParseFormat(opts.format);
  if (!format) return format.error();
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inventory::Store store(**conn);
  Result<std::vector<inventory::Subnet>> subnets = store.ListSubnets();
  if (!subnets) return subnets.error();
  // Only the table format swaps an empty list for a message. The others go on with zero rows, so a
  // program reading the output still gets a document in the format it asked for.
  if (*format == tabular::Format::Table && subnets->empty()) {
    log::Info("数据库中还没有子网");
    return {};
  }
  tabular::Table t;
  t.columns = {"name", "network", "netmask", "prefix", "zone", "mtu", "serve_dns"};
  for (const inventory::Subnet& s : *subnets) {
    // Cells are matched to the columns by position, so a new column needs its value at the same
    // place here.
    t.rows.push_back({Value::Text(s.name), Value::Text(s.network), Value::Text(s.netmask), Value::Int(s.prefix),
                      Value::Text(s.zone), Value::Int(s.mtu), Value::Bool(s.serve_dns)});
  }
  return inventory_cmd::WriteOut(opts.out, tabular::Write(t, *format));
}

std::unique_ptr<cli::Command> NewListCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>("list", "列出子网",
                                            "每个子网一行: 名称、网络、掩码、前缀长度、DNS 区域、MTU、是否提供 DNS。\n\n"
                                            "示例:\n"
                                            "  talvex subnet list\n"
                                            "  talvex subnet list -o json");
  cmd->annotations["document-format"] = "format";
  auto opts = std::make_shared<ListOptions>();
  cmd->Flags().String(&opts->format, "format", 'o', "table", "输出格式: table/json/yaml/csv")->value_choices = {
      "table", "json", "yaml", "csv"};
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args&, Session& s) { return runList(*opts, s); });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::subnet
