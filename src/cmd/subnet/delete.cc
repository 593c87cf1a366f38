/*
 * Deletes a subnet by name, with an optional DNS zone to tell apart subnets of the same name.
 * runDelete opens the inventory, leaves the deletion and its refusals to the store, and logs
 * success only after the store has returned without an error.
 */
#include "cmd/subnet/delete.h"

#include <memory>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/subnet/subnet.h"
#include "inventory/store.h"
#include "log/logger.h"

namespace talvex::cmd::subnet {

Error runDelete(const DeleteOptions& opts, Session& session) {
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inventory::Store store(**conn);
  // An empty zone becomes an absent value rather than a zone called "", so the store is asked by
  // name alone; with ib.cluster.local given, that zone is passed along.
  const inventory::OptText zone = opts.zone.empty() ? inventory::OptText() : inventory::OptText(opts.zone);
  if (Error e = store.DeleteSubnet(opts.name, zone)) return e;
  inventory_cmd::CloseInventory(session);
  log::Infof("✅ 已删除子网: {}", opts.name);
  return {};
}

std::unique_ptr<cli::Command> NewDeleteCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>("delete <name>", "删除子网",
                                            "删除一个子网; 仍有网络接口在使用时拒绝删除。\n\n"
                                            "示例:\n"
                                            "  talvex subnet delete ib");
  cmd->exact_args = 1;
  cmd->annotations["require-root"] = "true";
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Flags().String(&opts->zone, "dns-zone", 0, "", "DNS 区域（子网名在多个区域中出现时指定）");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runDelete(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::subnet
