#include "cmd/tmpl/tmpl.h"

namespace talvex::cmd::tmpl {

std::unique_ptr<cli::Command> NewCmd() {
  auto cmd = std::make_unique<cli::Command>("tmpl", "管理配置模板",
                                            "从 YAML 模板生成配置文件或脚本，支持变量替换和多阶段执行");
  cmd->AddCommand(newRenderCmd());
  cmd->AddCommand(newDumpCmd());
  return cmd;
}

}  // namespace talvex::cmd::tmpl
