#include "cmd/init/init.h"

namespace talvex::cmd::init {

namespace {
constexpr char kUse[] = "init";
constexpr char kShort[] = "初始化集群配置";
}  // namespace

std::unique_ptr<cli::Command> NewInitCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(kUse, kShort,
                                            "初始化 Talvex 配置文件、数据库、系统参数及相关服务");
  cmd->AddCommand(NewDatabaseCmd(session));
  cmd->AddCommand(NewConfigCmd(session));
  return cmd;
}

cli::LazyCommand LazyInitCmd(const std::shared_ptr<SessionSlot>& session) {
  return {kUse, kShort, [session] { return NewInitCmd(session); }};
}

}  // namespace talvex::cmd::init
