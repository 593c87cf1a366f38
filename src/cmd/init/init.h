// The `init` group: database, then config.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/session.h"

namespace talvex::cmd::init {

std::unique_ptr<cli::Command> NewInitCmd(const std::shared_ptr<SessionSlot>& session);
// The group as the root lists it, built when a run reaches it.
cli::LazyCommand LazyInitCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewDatabaseCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> NewConfigCmd(const std::shared_ptr<SessionSlot>& session);

}  // namespace talvex::cmd::init
