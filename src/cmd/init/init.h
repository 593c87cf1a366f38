// The `init` group: database, then config.
#pragma once

#include <memory>

#include "cli/command.h"

namespace talvex::cmd::init {

std::unique_ptr<cli::Command> NewCmd();
std::unique_ptr<cli::Command> NewDatabaseCmd();
std::unique_ptr<cli::Command> NewConfigCmd();

}  // namespace talvex::cmd::init
