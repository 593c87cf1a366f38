/*
 * Writes the default configuration file and builds the command that does it. Flag parsing fills a
 * shared ConfigOptions, which the action wrapped by WithSession hands to runConfig. There the root
 * check comes first, then the choice of path and the test for an existing file, so a refusal
 * leaves the disk untouched.
 */
#include "cmd/init/config.h"

#include <sys/stat.h>

#include <memory>

#include "auth/auth.h"
#include "cmd/init/init.h"
#include "cmd/man_sections.h"
#include "config/config.h"
#include "config/defaults.h"
#include "log/logger.h"

namespace talvex::cmd::init {

Error runConfig(const ConfigOptions& opts, Session&) {
  if (Error e = auth::RequireRoot()) return e;
  const std::string path = opts.path.empty() ? config::kSystemConfigPath : opts.path;
  struct stat st;
  // Whatever stat finds at the path blocks the write, a directory included; with force the
  // question is not asked.
  if (!opts.force && stat(path.c_str(), &st) == 0) {
    return Errorf("配置文件已存在: {} (使用 --force 覆盖)", path);
  }
  if (Error e = config::WriteDefaultConfig(path)) return Wrapf(e, "写入配置失败: {}");
  log::Infof("✅ 配置文件已生成: {}", path);
  return {};
}

std::unique_ptr<cli::Command> NewConfigCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "config", "生成默认配置文件",
      "\n  在指定路径生成 Talvex 默认配置文件 (talvex.yaml)\n\n  示例:\n"
      "    talvex init config    # 生成默认配置文件\n"
      "    talvex init config -f # 强制覆盖已有配置文件\n"
      "    talvex init config -p /etc/talvex/talvex.yaml # 指定路径\n\t\t");
  cmd->annotations["require-root"] = "true";
  // Shared with the action's lambda, because the flags keep pointers into it after this function
  // returns.
  auto opts = std::make_shared<ConfigOptions>();
  cmd->Flags().Bool(&opts->force, "force", 'f', false, "强制覆盖已有配置文件");
  cmd->Flags().String(&opts->path, "path", 'p', "", "指定配置文件路径");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args&, Session& s) {
    return runConfig(*opts, s);
  });

  // Just the first two entries are used: the third names /etc/talvex/talvex.yaml, which gets its
  // own text here as the file being written.
  const std::vector<cli::ManItem> search = ConfigSearchFiles();
  cmd->man_files = {
      search[0],
      search[1],
      {"/etc/talvex/talvex.yaml",
       "Written with the default settings, or the file that --path names instead; an existing file is replaced only with --force. Missing folders are created."},
      LogFileEntry(),
  };
  return cmd;
}

}  // namespace talvex::cmd::init
