/*
 * Builds the `subnet` command group and hands one session slot to its add, list and delete
 * subcommands, so they share a session.
 */
#include "cmd/subnet/subnet.h"

namespace talvex::cmd::subnet {

std::unique_ptr<cli::Command> NewSubnetCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kSubnetUse, kSubnetShort,
                                            "在集群数据库中添加、列出和删除子网及其 DNS 区域");
  cmd->AddCommand(NewAddCmd(session));
  cmd->AddCommand(NewListCmd(session));
  cmd->AddCommand(NewDeleteCmd(session));
  return cmd;
}

}  // namespace talvex::cmd::subnet
