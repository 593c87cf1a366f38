#include "cmd/init/init.h"

namespace talvex::cmd::init {

std::unique_ptr<cli::Command> NewCmd() {
  auto cmd = std::make_unique<cli::Command>("init", "初始化集群配置",
                                            "初始化 Talvex 配置文件、数据库、系统参数及相关服务");
  cmd->AddCommand(NewDatabaseCmd());
  cmd->AddCommand(NewConfigCmd());
  return cmd;
}

}  // namespace talvex::cmd::init
