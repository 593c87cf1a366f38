/*
 * Writes inventory nodes as YAML or CSV, to a stream or a file. runExport checks the format and
 * range before it opens the database, loads the node records into an InventoryDoc, and renders
 * that as text: CSV through NodesTable, YAML through InventoryValue with subnets added. The text
 * is complete before any of it is written, so a failed read leaves no partial output. NewExportCmd
 * fills the options that runExport takes.
 */
#include "cmd/node/export.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "cmd/node/record_doc.h"
#include "inventory/store.h"
#include "log/logger.h"
#include "tabular/format.h"
#include "tabular/table.h"
#include "tabular/yaml.h"
#include "util/fs.h"

namespace talvex::cmd::node {

namespace inv = talvex::inventory;

Error runExport(const ExportOptions& opts, Session& session) {
  Result<tabular::Format> format =
      tabular::ParseFormat(opts.format, {tabular::Format::YAML, tabular::Format::CSV});
  if (!format) return format.error();
  Result<std::vector<std::string>> expanded = inventory_cmd::ExpandOptionalRange(opts.range);
  if (!expanded) return expanded.error();
  const std::vector<std::string>& names = *expanded;
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inv::Store store(**conn);

  inventory_cmd::InventoryDoc doc;
  // An empty range leaves names empty too, so the range itself decides between the whole inventory
  // and the named nodes.
  Result<std::vector<inv::NodeRecord>> nodes = opts.range.empty() ? store.ExportNodes() : store.ExportNodes(names);
  if (!nodes) return nodes.error();
  doc.nodes = std::move(*nodes);

  std::string text;
  if (*format == tabular::Format::CSV) {
    text = tabular::WriteCSV(inventory_cmd::NodesTable(doc.nodes));
  } else {
    // The whole inventory takes every subnet along; part of it the subnets
    // its interfaces are on, so that the file imports into an empty
    // database.
    Result<std::vector<inv::Subnet>> subnets = store.ListSubnets();
    if (!subnets) return subnets.error();
    // Subnets are matched on name and zone together. An interface on "cluster" with no zone is
    // kept as {"cluster", ""}, and so takes along only a "cluster" whose zone is empty.
    std::set<std::pair<std::string, std::string>> used;
    for (const inv::NodeRecord& r : doc.nodes)
      for (const inv::Interface& i : r.interfaces)
        if (i.subnet) used.emplace(*i.subnet, i.zone.value_or(""));
    for (inv::Subnet& s : *subnets)
      if (opts.range.empty() || used.contains({s.name, s.zone})) doc.subnets.push_back(std::move(s));
    text = tabular::WriteYAML(inventory_cmd::InventoryValue(doc));
  }

  // Standard output gets the document and returns here; the count is logged only for a file.
  if (opts.output.empty()) return inventory_cmd::WriteOut(opts.out, text);
  if (Error e = util::WriteFileAtomic(opts.output, text)) return Wrapf(e, "写入导出文件失败: {}");
  log::Infof("✅ 已导出 {} 个节点到 {}", doc.nodes.size(), opts.output);
  return {};
}

std::unique_ptr<cli::Command> NewExportCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "export [range]", "导出节点",
      "YAML 格式包含每个节点的全部记录及其所在的子网, 可由 node import 原样导入; \n"
      "CSV 格式每个节点一行: 节点字段和第一个网络接口。\n\n"
      "示例:\n"
      "  talvex node export --output /root/nodes.yaml\n"
      "  talvex node export cn[01-04] -o csv");
  cmd->annotations["document-format"] = "format";
  cmd->annotations["document-file"] = "output";
  auto opts = std::make_shared<ExportOptions>();
  cmd->Flags().String(&opts->format, "format", 'o', "yaml", "输出格式: yaml/csv")->value_choices = {"yaml", "csv"};
  cmd->Flags().String(&opts->output, "output", 0, "", "写入文件（默认: 标准输出）");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) -> Error {
    // The range is optional, so the argument count is checked here and not through exact_args.
    if (args.size() > 1) return Errorf("accepts at most 1 arg(s), received {}", args.size());
    opts->range = args.empty() ? "" : args[0];
    return runExport(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
