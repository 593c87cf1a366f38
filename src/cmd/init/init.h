// The `init` group: database, then config.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/session.h"

namespace talvex::cmd::init {

std::unique_ptr<cli::Command> NewInitCmd(const std::shared_ptr<SessionSlot>& session);
// The group's name and line, which the root lists before it builds the group.
inline constexpr char kInitUse[] = "init";
inline constexpr char kInitShort[] = "初始化集群配置";
std::unique_ptr<cli::Command> NewDatabaseCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewConfigCmd(const std::shared_ptr<SessionSlot>& session);

}  // namespace talvex::cmd::init
