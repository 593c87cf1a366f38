// The `soft` group: install.
#pragma once

#include <memory>

#include "cli/command.h"

namespace talvex::cmd::soft {

std::unique_ptr<cli::Command> NewCmd();
std::unique_ptr<cli::Command> NewInstallCmd();

}  // namespace talvex::cmd::soft
