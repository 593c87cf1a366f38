/*
 * Builds the soft command group and attaches its install, list, show, verify and remove
 * subcommands, handing each the same session slot to open its session from.
 */
#include "cmd/soft/soft.h"

namespace talvex::cmd::soft {

std::unique_ptr<cli::Command> NewSoftCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kSoftUse, kSoftShort,
                                            "安装、卸载、编译软件，支持源码、RPM、DEB、二进制压缩包");
  cmd->AddCommand(NewInstallCmd(session));
  cmd->AddCommand(NewListCmd(session));
  cmd->AddCommand(NewShowCmd(session));
  cmd->AddCommand(NewVerifyCmd(session));
  cmd->AddCommand(NewRemoveCmd(session));
  return cmd;
}

}  // namespace talvex::cmd::soft
