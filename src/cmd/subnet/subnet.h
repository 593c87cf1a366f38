// The `subnet` group: the networks the nodes' interfaces sit on.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/session.h"

namespace talvex::cmd::subnet {

std::unique_ptr<cli::Command> NewSubnetCmd(const std::shared_ptr<SessionSlot>& session);
// The group's name and line, which the root lists before it builds the group.
inline constexpr char kSubnetUse[] = "subnet";
inline constexpr char kSubnetShort[] = "管理集群子网";
std::unique_ptr<cli::Command> NewAddCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewListCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewDeleteCmd(const std::shared_ptr<SessionSlot>& session);

}  // namespace talvex::cmd::subnet
