// The `node` group: the cluster's nodes in the inventory, added, listed,
// shown, changed, removed, exported and imported by host range.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/session.h"

namespace talvex::cmd::node {

std::unique_ptr<cli::Command> NewNodeCmd(const std::shared_ptr<SessionSlot>& session);
// The group's name and line, which the root lists before it builds the group.
inline constexpr char kNodeUse[] = "node";
inline constexpr char kNodeShort[] = "管理集群节点";
std::unique_ptr<cli::Command> NewAddCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewListCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewShowCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewSetCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewDeleteCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewExportCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewImportCmd(const std::shared_ptr<SessionSlot>& session);

}  // namespace talvex::cmd::node
