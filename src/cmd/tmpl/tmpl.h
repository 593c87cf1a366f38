// The `tmpl` group: render, then dump.
#pragma once

#include <memory>

#include "cli/command.h"

namespace talvex::cmd::tmpl {

std::unique_ptr<cli::Command> NewCmd();
std::unique_ptr<cli::Command> newRenderCmd();
std::unique_ptr<cli::Command> newDumpCmd();

}  // namespace talvex::cmd::tmpl
