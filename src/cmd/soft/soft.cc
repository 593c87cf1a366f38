#include "cmd/soft/soft.h"

namespace talvex::cmd::soft {

namespace {
constexpr char kUse[] = "soft";
constexpr char kShort[] = "软件包管理";
}  // namespace

std::unique_ptr<cli::Command> NewSoftCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kUse, kShort,
                                            "安装、卸载、编译软件，支持源码、RPM、DEB、二进制压缩包");
  cmd->AddCommand(NewInstallCmd(session));
  cmd->AddCommand(NewListCmd(session));
  cmd->AddCommand(NewShowCmd(session));
  cmd->AddCommand(NewVerifyCmd(session));
  cmd->AddCommand(NewRemoveCmd(session));
  return cmd;
}

cli::LazyCommand LazySoftCmd(const std::shared_ptr<SessionSlot>& session) {
  return {kUse, kShort, [session] { return NewSoftCmd(session); }};
}

}  // namespace talvex::cmd::soft
