#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "log/logger.h"
#include "soft/archive.h"
#include "soft/manager.h"
#include "soft/tree.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::soft {

namespace {

// Puts the finished tree at `target`. An existing one is moved aside first
// and removed only once the new tree is in place; if that fails it is put
// back.
Error putInPlace(const std::string& tree, const std::string& target, const std::string& staging,
                 bool replace) {
  if (!replace) {
    // Missing, or an empty folder that rename replaces.
    if (rename(tree.c_str(), target.c_str()) != 0) return util::SysError("rename", target, errno);
    return {};
  }
  const std::string old = staging + "/old";
  if (rename(target.c_str(), old.c_str()) != 0) return util::SysError("rename", target, errno);
  if (rename(tree.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)rename(old.c_str(), target.c_str());
    return util::SysError("rename", target, err);
  }
  return {};
}

// The folders from `dir` upwards that do not exist yet, deepest first: the
// ones a failed install has to take away again.
std::vector<std::string> missingFolders(const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string d = dir; d != "/" && d != "."; d = util::Dir(d)) {
    struct stat st;
    if (lstat(d.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(d);
  }
  return missing;
}

// Stages the archive's tree beside `abs` and moves it into place.
Error unpackInto(const std::string& binPath, const std::string& abs) {
  const std::string parent = util::Dir(abs);
  if (Error e = util::MakeDirs(parent, 0755)) return Wrapf(e, "创建安装目录失败: {}");

  // Staged beside the prefix: same file system, so the final step is a
  // rename and no half-written prefix is ever visible.
  Result<std::string> staging = MakeTempDir(parent, "." + util::Base(abs) + ".talvex-");
  if (!staging) return Wrapf(staging.error(), "创建临时目录失败: {}");
  const std::string target = util::Join(util::Dir(*staging), util::Base(abs));
  Error err = [&]() -> Error {
    Result<bool> empty = IsMissingOrEmpty(target);
    if (!empty) return empty.error();
    struct stat existing;
    const bool exists = lstat(target.c_str(), &existing) == 0;

    const std::string tree = *staging + "/tree";
    if (mkdir(tree.c_str(), 0755) != 0 || chmod(tree.c_str(), 0755) != 0)
      return util::SysError("mkdir", tree, errno);
    log::Infof("正在解压 {}", binPath);
    if (Error e = ExtractArchive(binPath, tree, abs)) return Wrapf(e, "二进制包安装失败: {}");
    if (Error e = putInPlace(tree, target, *staging, exists && !*empty))
      return Wrapf(e, "二进制包安装失败: {}");
    return {};
  }();
  if (Error e = RemoveAll(*staging); e && !err) {
    log::Warnf("清理临时目录失败: {}", e.message());
  }
  return err;
}

}  // namespace

Error InstallFromBinary(const std::string& name, const std::string& binPath,
                        const std::string& prefix, const InstallContext* ctx) {
  log::Infof("正在安装二进制包 {}，路径: {}", name, binPath);
  if (ctx && ctx->DryRun) {
    log::Infof("[干运行] 将解压 {} 到 {}", binPath, prefix);
    return {};
  }
  const bool force = ctx && ctx->Force;
  if (binPath.empty()) return Error("未指定二进制压缩包路径 (--bin-path)");
  if (prefix.empty()) return Error("未指定安装路径 (--prefix)");

  struct stat st;
  if (stat(binPath.c_str(), &st) != 0)
    return Errorf("读取压缩包 {} 失败: {}", binPath, util::ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Errorf("不是压缩包文件: {}", binPath);

  Result<std::string> abs = AbsolutePath(prefix);
  if (!abs) return abs.error();
  if (*abs == "/") return Errorf("安装路径不能是根目录: {}", prefix);
  // Refused before anything is created.
  Result<bool> free_prefix = IsMissingOrEmpty(*abs);
  if (!free_prefix) return free_prefix.error();
  if (!*free_prefix && !force) return Errorf("安装路径已存在: {} (使用 --force 覆盖)", prefix);
  const std::vector<std::string> created = missingFolders(util::Dir(*abs));
  if (Error err = unpackInto(binPath, *abs)) {
    // Emptied folders only: rmdir leaves anything that someone else has
    // put there meanwhile.
    for (const std::string& dir : created) (void)rmdir(dir.c_str());
    return err;
  }
  log::Infof("✅ {} 已安装到 {}", name, prefix);
  return {};
}

}  // namespace talvex::soft
