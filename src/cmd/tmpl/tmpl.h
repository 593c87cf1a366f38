// The `tmpl` group: render, dump, list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/session.h"

namespace talvex::cmd::tmpl {

std::unique_ptr<cli::Command> NewTmplCmd(const std::shared_ptr<SessionSlot>& session);
// The group's name and line, which the root lists before it builds the group.
inline constexpr char kTmplUse[] = "tmpl";
inline constexpr char kTmplShort[] = "管理配置模板";
std::unique_ptr<cli::Command> newRenderCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> newDumpCmd(const std::shared_ptr<SessionSlot>& session);
std::unique_ptr<cli::Command> newListCmd(const std::shared_ptr<SessionSlot>& session);

// Offers the catalogue's names (site and built-in) as the template-name argument.
std::vector<std::string> completeTemplateNames(cli::Command&, const cli::Args& args,
                                               const std::string& prefix);

}  // namespace talvex::cmd::tmpl
