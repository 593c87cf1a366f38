#include <vector>

#include "log/logger.h"
#include "soft/manager.h"
#include "soft/process.h"
#include "util/command_exists.h"

namespace talvex::soft {

namespace {

Error installViaPackageManager(const std::string& name, const std::string& pkgType) {
  if (Error e = CheckSoftwareName(name)) return e;
  std::string program;
  if (pkgType == "deb") {
    if (!util::CommandExists("apt-get")) return Error("未找到 apt-get 包管理器");
    program = "apt-get";
  } else if (pkgType == "rpm") {
    if (util::CommandExists("yum")) {
      program = "yum";
    } else if (util::CommandExists("dnf")) {
      program = "dnf";
    } else {
      return Error("未找到 yum 或 dnf 包管理器");
    }
  } else {
    return Errorf("不支持的包类型: {}", pkgType);
  }

  Result<std::string> path = util::LookPath(program);
  if (!path) return path.error();
  const std::vector<std::string> args = {"install", "-y", name};
  log::Infof("执行命令: {}", CommandLine(*path, args));
  return RunProgram(*path, args);
}

}  // namespace

Error CheckSoftwareName(const std::string& name) {
  if (!name.empty() && name[0] == '-') return Errorf("软件名不能以 '-' 开头: {}", name);
  return {};
}

Error InstallFromPackage(const std::string& name, const std::string& pkgType,
                         const InstallContext* ctx) {
  log::Infof("正在通过包管理器安装 {} ({})", name, pkgType);
  if (ctx && ctx->DryRun) {
    log::Infof("[干运行] 将执行包管理器安装 {}", name);
    return {};
  }
  return installViaPackageManager(name, pkgType);
}

}  // namespace talvex::soft
