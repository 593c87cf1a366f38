/*
 * Deletes the nodes of a host range, once they are known to exist and the operator agrees.
 * runDelete expands the range, opens the session's inventory, looks the names up, asks, deletes,
 * and then closes the inventory; an error at any step ends it there. NewDeleteCmd builds the
 * command and hands runDelete the parsed options.
 */
#include "cmd/node/delete.h"

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "db/confirm.h"
#include "hostlist/compress.h"
#include "inventory/store.h"
#include "log/logger.h"

namespace talvex::cmd::node {

Error runDelete(const DeleteOptions& opts, Session& session) {
  Result<std::vector<std::string>> names = inventory_cmd::ExpandRange(opts.range);
  if (!names) return names.error();
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inventory::Store store(**conn);

  // Every name must be there before the question is asked, so that a yes
  // is never spent on a command that then fails.
  Result<std::vector<inventory::NodeSummary>> found = store.ListNodes(*names);
  if (!found) return found.error();
  // A set, so a name the range gives twice counts once in the number shown before the question.
  std::unordered_set<std::string> have;
  for (const inventory::NodeSummary& s : *found) have.insert(s.node.name);
  for (const std::string& n : *names) {
    if (!have.contains(n)) return Errorf("节点不存在: {}", n);
  }
  const std::string shown = hostlist::Compress(*names);
  log::Infof("将删除 {} 个节点: {}", have.size(), shown);
  // With --yes the && stops before the question is asked, so confirm_fd is not used.
  if (!opts.yes && !db::ConfirmWithRetry("是否继续？", 3, opts.confirm_fd)) return Errorf("用户取消操作");

  Result<std::int64_t> removed = store.DeleteNodes(*names);
  if (!removed) return removed.error();
  inventory_cmd::CloseInventory(session);
  log::Infof("✅ 已删除 {} 个节点: {}", *removed, shown);
  return {};
}

std::unique_ptr<cli::Command> NewDeleteCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "delete <range>", "删除节点",
      "删除范围内的节点及其别名、属性、网络接口等全部记录; 列出将删除的节点并请求确认, --yes 跳过确认。\n\n"
      "示例:\n"
      "  talvex node delete cn[03-04]\n"
      "  talvex node delete cn[03-04] --yes");
  cmd->exact_args = 1;
  cmd->annotations["require-root"] = "true";
  // The flag is bound to a raw pointer into this object, and the run callback shares its ownership
  // to keep it alive.
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Flags().Bool(&opts->yes, "yes", 'y', false, "不询问，直接删除");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->range = args[0];
    return runDelete(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
