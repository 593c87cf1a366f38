#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "auth/auth.h"
#include "cmd/soft/soft.h"
#include "log/logger.h"
#include "soft/manager.h"
#include "util/duration.h"
#include "util/redact.h"

namespace talvex::cmd::soft {

namespace {

// Written once by the parser.
std::string installType;
std::string srcPath;
std::string binPath;
std::string prefix;
std::string version;
bool forceInstall = false;
bool dryRun = false;
bool keepSource = false;
int64_t jobs = 4;
bool offlineMode = false;
std::chrono::nanoseconds downloadTimeout = std::chrono::minutes(30);

constexpr const char* kLongHelp =
    "安装指定的软件包，支持多种安装方式。\n\n安装类型:\n  source   - 从源码编译安装\n  binary   - "
    "从二进制压缩包安装\n  rpm      - 通过 RPM 包管理器安装\n  deb      - 通过 APT "
    "包管理器安装\n\n示例:\n  talvex soft install vasp --type source --src-path "
    "/tmp/vasp.tar.gz\n  talvex soft install openmpi --type binary --bin-path openmpi.tar.gz -p "
    "/opt/openmpi\n  talvex soft install htop --type rpm --force\n  talvex soft install nginx "
    "--type deb --dry-run";

// The package managers install what the distribution built, where it
// belongs: these flags mean nothing to them, and silence would suggest they
// had been applied.
void warnIgnoredFlags(cli::Command& cmd) {
  std::string given;
  for (const char* name : {"prefix", "version", "keep-source", "jobs", "offline", "timeout"}) {
    const cli::Flag* flag = cmd.Flags().Lookup(name);
    if (flag != nullptr && flag->changed) given += (given.empty() ? "--" : ", --") + std::string(name);
  }
  if (!given.empty()) log::Warnf("忽略对包管理器安装无效的参数: {}", given);
}

Error install(cli::Command& cmd, const std::string& name) {
  talvex::soft::InstallContext ctx;
  ctx.Force = forceInstall;
  ctx.DryRun = dryRun;
  ctx.KeepSource = keepSource;
  ctx.Jobs = jobs;
  ctx.Offline = offlineMode;
  ctx.Timeout = downloadTimeout;

  if (installType == "deb" || installType == "rpm") {
    warnIgnoredFlags(cmd);
    return talvex::soft::InstallFromPackage(name, installType, &ctx);
  }
  if (installType == "binary") return talvex::soft::InstallFromBinary(name, binPath, prefix, &ctx);
  if (installType == "source") {
    if (downloadTimeout.count() <= 0)
      return Errorf("下载总时限必须大于 0: --timeout {}", util::FormatDuration(downloadTimeout));
    return talvex::soft::InstallFromSource(name, srcPath, prefix, version, &ctx);
  }
  return Errorf("不支持的安装类型: {}", installType);
}

Error runInstall(cli::Command& cmd, const cli::Args& args) {
  if (Error e = auth::RequireRoot()) return e;
  const std::string& name = args[0];

  if (dryRun) {
    log::Infof("[干运行] 将要安装 {}", name);
    log::Infof("  安装类型: {}", installType);
    // A URL's user-info part (a password) stays out of the log.
    if (!srcPath.empty()) log::Infof("  源码路径: {}", util::RedactURLs(srcPath));
    if (!binPath.empty()) log::Infof("  二进制包: {}", util::RedactURLs(binPath));
    if (!prefix.empty()) log::Infof("  安装路径: {}", prefix);
    return {};
  }

  // The name goes on to package managers' command lines, where a leading
  // "-" would read as an option.
  if (Error e = talvex::soft::CheckSoftwareName(name)) return e;

  // The installers keep credentials out of what they say; this also covers
  // what the libraries they call put into their errors.
  Error err = install(cmd, name);
  if (!err) return {};
  std::string redacted = util::RedactURLs(err.message());
  if (redacted == err.message()) return err;
  return Error(std::move(redacted));
}

}  // namespace

std::unique_ptr<cli::Command> NewInstallCmd() {
  auto cmd = std::make_unique<cli::Command>("install <software>", "安装软件", kLongHelp);
  cmd->exact_args = 1;
  cmd->run = runInstall;

  cli::FlagSet& flags = cmd->Flags();
  flags.String(&installType, "type", 't', "", "安装类型: source/binary/rpm/deb")->value_choices = {
      "source", "binary", "rpm", "deb"};
  flags.String(&srcPath, "src-path", 's', "", "源码路径或URL");
  flags.String(&binPath, "bin-path", 'b', "", "二进制压缩包路径");
  flags.String(&prefix, "prefix", 'p', "/opt/talvex/software", "安装路径");
  // No letter: -v stays the global --verbose here as on every command.
  flags.String(&version, "version", 0, "", "软件版本号");
  flags.Bool(&forceInstall, "force", 'f', false, "强制安装，覆盖已有版本");
  flags.Bool(&dryRun, "dry-run", 'n', false, "仅显示将要执行的操作");
  flags.Bool(&keepSource, "keep-source", 'k', false, "保留源码文件");
  flags.Int(&jobs, "jobs", 'j', 4, "编译线程数");
  flags.Bool(&offlineMode, "offline", 'o', false, "离线模式，不联网下载");
  flags.Duration(&downloadTimeout, "timeout", 0, std::chrono::minutes(30),
                 "下载源码的总时限，如 90s、30m、1h");

  cmd->MarkFlagRequired("type");
  cmd->MarkFlagsOneRequired({"src-path", "bin-path"});
  cmd->MarkFlagsMutuallyExclusive({"src-path", "bin-path"});
  return cmd;
}

}  // namespace talvex::cmd::soft
