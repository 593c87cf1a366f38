/*
 * Builds the init group by attaching the database and config commands, in that order, both on the
 * same session slot.
 */
#include "cmd/init/init.h"

namespace talvex::cmd::init {

std::unique_ptr<cli::Command> NewInitCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kInitUse, kInitShort,
                                            "初始化 Talvex 配置文件、数据库、系统参数及相关服务");
  cmd->AddCommand(NewDatabaseCmd(session));
  cmd->AddCommand(NewConfigCmd(session));
  return cmd;
}

}  // namespace talvex::cmd::init
