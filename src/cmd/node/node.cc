/*
 * Builds the node command and attaches its seven subcommands, handing the same session slot to
 * each, so that whichever one runs works on the session the caller supplied.
 */
#include "cmd/node/node.h"

namespace talvex::cmd::node {

std::unique_ptr<cli::Command> NewNodeCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kNodeUse, kNodeShort,
                                            "在集群数据库中添加、查看、修改、删除、导出和导入节点, 按主机范围批量操作");
  cmd->AddCommand(NewAddCmd(session));
  cmd->AddCommand(NewListCmd(session));
  cmd->AddCommand(NewShowCmd(session));
  cmd->AddCommand(NewSetCmd(session));
  cmd->AddCommand(NewDeleteCmd(session));
  cmd->AddCommand(NewExportCmd(session));
  cmd->AddCommand(NewImportCmd(session));
  return cmd;
}

}  // namespace talvex::cmd::node
