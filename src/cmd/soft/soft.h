// The `soft` group: install, and list, show, verify and remove of what it
// recorded.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/session.h"

namespace talvex::cmd::soft {

std::unique_ptr<cli::Command> NewSoftCmd(const std::shared_ptr<SessionSlot>& session);
// The group's name and line, which the root lists before it builds the group.
inline constexpr char kSoftUse[] = "soft";
inline constexpr char kSoftShort[] = "软件包管理";
std::unique_ptr<cli::Command> NewInstallCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewListCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewShowCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewVerifyCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewRemoveCmd(const std::shared_ptr<SessionSlot>& session);

}  // namespace talvex::cmd::soft
