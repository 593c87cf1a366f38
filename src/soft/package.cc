/*
 * Installs a named package with the system's own package manager. InstallFromPackage logs the
 * request and ends there on a dry run; otherwise the name is checked, the manager for the package
 * type is looked up on the search path, and RunProgram runs it. The first step that fails ends the
 * install with its error.
 */
#include <vector>

#include "log/logger.h"
#include "soft/manager.h"
#include "soft/process.h"
#include "util/command_exists.h"

namespace talvex::soft {

namespace {

// Where the package manager for `pkgType` was found on the search path.
Result<std::string> findManager(const std::string& pkgType) {
  if (pkgType == "deb") {
    if (Result<std::string> path = util::LookPath("apt-get")) return path;
    return Error("未找到 apt-get 包管理器");
  }
  if (pkgType == "rpm") {
    // With both installed yum wins; dnf is tried only when yum is not found.
    for (const char* manager : {"yum", "dnf"}) {
      if (Result<std::string> path = util::LookPath(manager)) return path;
    }
    return Error("未找到 yum 或 dnf 包管理器");
  }
  return Errorf("不支持的包类型: {}", pkgType);
}

Error installViaPackageManager(const std::string& name, const std::string& pkgType) {
  if (Error e = CheckSoftwareName(name)) return e;
  Result<std::string> path = findManager(pkgType);
  if (!path) return path.error();
  const std::vector<std::string> args = {"install", "-y", name};
  log::Infof("执行命令: {}", CommandLine(*path, args));
  return RunProgram(*path, args);
}

}  // namespace

Error CheckSoftwareName(const std::string& name) {
  // The name follows "install -y" with no "--" between, so a leading '-' would reach the manager
  // as an option.
  if (!name.empty() && name[0] == '-') return Errorf("软件名不能以 '-' 开头: {}", name);
  return {};
}

Error InstallFromPackage(const std::string& name, const std::string& pkgType,
                         const InstallContext* ctx) {
  log::Infof("正在通过包管理器安装 {} ({})", name, pkgType);
  // Returns before the name check and the lookup, so a dry run succeeds even without a manager. A
  // null `ctx` means a real run.
  if (ctx && ctx->DryRun) {
    log::Infof("[干运行] 将执行包管理器安装 {}", name);
    return {};
  }
  return installViaPackageManager(name, pkgType);
}

}  // namespace talvex::soft
