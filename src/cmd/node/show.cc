/*
 * Prints one node's stored record as a YAML or JSON document. The command's action copies the
 * positional name into options it shares with the flag parser, then runShow checks the format,
 * opens the inventory, reads the node and writes it. The first step that fails returns its error,
 * before any output.
 */
#include "cmd/node/show.h"

#include <memory>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "cmd/node/record_doc.h"
#include "inventory/store.h"
#include "tabular/format.h"
#include "tabular/json.h"
#include "tabular/yaml.h"

namespace talvex::cmd::node {

Error runShow(const ShowOptions& opts, Session& session) {
  // Checked before the inventory is opened, so a bad format fails without touching the database.
  Result<tabular::Format> format =
      tabular::ParseFormat(opts.format, {tabular::Format::YAML, tabular::Format::JSON});
  if (!format) return format.error();
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inventory::Store store(**conn);
  Result<inventory::NodeRecord> rec = store.GetNode(opts.name);
  if (!rec) return rec.error();
  const tabular::Value doc = inventory_cmd::NodeValue(*rec);
  return inventory_cmd::WriteOut(
      opts.out, *format == tabular::Format::JSON ? tabular::WriteJSON(doc) : tabular::WriteYAML(doc));
}

std::unique_ptr<cli::Command> NewShowCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "show <name>", "显示节点的完整记录",
      "显示一个节点的全部字段, 以及它的别名、属性、启动动作、发行版、\n防火墙规则、网络接口、分区和公钥; "
      "格式与 node export -o yaml 中每个节点的相同。\n\n"
      "示例:\n"
      "  talvex node show cn01\n"
      "  talvex node show cn01 -o json");
  cmd->exact_args = 1;
  // The root's start-up hook looks up the flag by this name; as its value is not "table", console
  // log lines go to the log file only and cannot break the document.
  cmd->annotations["document-format"] = "format";
  // The flag keeps a raw pointer into this record; the action's captured copy keeps it alive.
  auto opts = std::make_shared<ShowOptions>();
  cmd->Flags().String(&opts->format, "format", 'o', "yaml", "输出格式: yaml/json")->value_choices = {"yaml", "json"};
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runShow(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
