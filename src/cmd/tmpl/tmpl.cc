/*
 * Builds the `tmpl` command from its render, dump and list subcommands, which all share one
 * session slot, and completes the template-name argument from the catalogue, offering nothing once
 * a name is present and ignoring the typed prefix.
 */
#include "cmd/tmpl/tmpl.h"

#include "templating/catalogue.h"

namespace talvex::cmd::tmpl {

std::vector<std::string> completeTemplateNames(cli::Command&, const cli::Args& args,
                                               const std::string&) {
  if (!args.empty()) return {};  // one name only
  return templating::CatalogueNames();
}

std::unique_ptr<cli::Command> NewTmplCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kTmplUse, kTmplShort,
                                            "从 YAML 模板生成配置文件或脚本，支持变量替换和多阶段执行");
  cmd->AddCommand(newRenderCmd(session));
  cmd->AddCommand(newDumpCmd(session));
  cmd->AddCommand(newListCmd(session));
  return cmd;
}

}  // namespace talvex::cmd::tmpl
