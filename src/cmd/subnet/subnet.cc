#include "cmd/subnet/subnet.h"

namespace talvex::cmd::subnet {

namespace {
constexpr char kUse[] = "subnet";
constexpr char kShort[] = "管理集群子网";
}  // namespace

std::unique_ptr<cli::Command> NewSubnetCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kUse, kShort,
                                            "在集群数据库中添加、列出和删除子网及其 DNS 区域");
  cmd->AddCommand(NewAddCmd(session));
  cmd->AddCommand(NewListCmd(session));
  cmd->AddCommand(NewDeleteCmd(session));
  return cmd;
}

cli::LazyCommand LazySubnetCmd(const std::shared_ptr<SessionSlot>& session) {
  return {kUse, kShort, [session] { return NewSubnetCmd(session); }};
}

}  // namespace talvex::cmd::subnet
