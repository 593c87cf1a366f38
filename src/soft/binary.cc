#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "soft/archive.h"
#include "soft/crypto.h"
#include "soft/install_hooks.h"
#include "soft/interrupt.h"
#include "soft/manager.h"
#include "soft/tree.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/redact.h"

namespace talvex::soft {

namespace {

// ".PREFIX.talvex-staging-PID-": what a folder beside the prefix is and
// which run made it, so that a later install can tell the leftovers of a
// run that died (SIGKILL, a power cut) from a run that is still going.
std::string stagingPrefix(const std::string& base) { return "." + base + ".talvex-staging-"; }

// Removes the staging folders of earlier installs of the same prefix whose
// process is gone. Only folders of our own user count, and only names that
// parse fully, so nothing that merely looks similar is touched.
void removeStaleStaging(const std::string& parent, const std::string& base) {
  const std::string lead = stagingPrefix(base);
  std::vector<std::string> stale;
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(lead, 0) != 0) continue;
    const std::string rest = name.substr(lead.size());
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (pid <= 0 || end == rest.c_str() || *end != '-') continue;
    if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    const std::string path = util::Join(parent, name);
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    stale.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : stale) {
    log::Infof("清理上次未完成的安装留下的临时目录: {}", path);
    if (Error e = RemoveAll(path)) log::Warnf("清理临时目录失败: {}", e.message());
  }
}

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

// What one install made beside the prefix: the staging folder (holding,
// after a success, the replaced tree) and the parents it created. Cleared
// by Finish, or else by the destructor, so that an exception on its way to
// the last-resort handler cleans up too.
class Litter {
 public:
  explicit Litter(std::vector<std::string> created) : created_(std::move(created)) {}
  ~Litter() { Finish(false); }
  Litter(const Litter&) = delete;
  Litter& operator=(const Litter&) = delete;

  void SetStaging(const std::string& staging) { staging_ = staging; }

  void Finish(bool success) {
    if (finished_) return;
    finished_ = true;
    if (!staging_.empty()) {
      Error e = RemoveAll(staging_);
      if (e && success) log::Warnf("清理临时目录失败: {}", e.message());
    }
    // Emptied folders only: rmdir leaves anything that someone else has
    // put there meanwhile.
    if (!success)
      for (const std::string& dir : created_) (void)rmdir(dir.c_str());
  }

 private:
  std::vector<std::string> created_;
  std::string staging_;
  bool finished_ = false;
};

// Takes the new tree out of `target` again and puts back what was there:
// the replaced tree, or the empty folder that the rename replaced.
Error undoPutInPlace(const std::string& target, const std::string& staging, bool replaced,
                     bool was_empty_dir) {
  const std::string failed = staging + "/failed";
  if (rename(target.c_str(), failed.c_str()) != 0) return util::SysError("rename", target, errno);
  if (replaced) {
    const std::string old = staging + "/old";
    if (rename(old.c_str(), target.c_str()) != 0) return util::SysError("rename", old, errno);
  } else if (was_empty_dir && mkdir(target.c_str(), 0755) != 0) {
    return util::SysError("mkdir", target, errno);
  }
  return {};
}

// Stages the archive's tree beside `abs` and moves it into place.
Error unpackInto(const std::string& binPath, const std::string& abs, Litter& litter,
                 InstallHooks* hooks, const std::string& sha256) {
  const std::string parent = util::Dir(abs);
  if (Error e = util::MakeDirs(parent, 0755)) return Wrapf(e, "创建安装目录失败: {}");
  removeStaleStaging(parent, util::Base(abs));

  // Staged beside the prefix: same file system, so the final step is a
  // rename and no half-written prefix is ever visible.
  Result<std::string> staging =
      MakeTempDir(parent, stagingPrefix(util::Base(abs)) + std::to_string(getpid()) + "-");
  if (!staging) return Wrapf(staging.error(), "创建临时目录失败: {}");
  litter.SetStaging(*staging);
  const std::string target = util::Join(util::Dir(*staging), util::Base(abs));
  Result<bool> empty = IsMissingOrEmpty(target);
  if (!empty) return empty.error();
  struct stat existing;
  const bool exists = lstat(target.c_str(), &existing) == 0;

  const std::string tree = *staging + "/tree";
  if (mkdir(tree.c_str(), 0755) != 0 || chmod(tree.c_str(), 0755) != 0)
    return util::SysError("mkdir", tree, errno);
  log::Infof("正在解压 {}", util::RedactURLs(binPath));
  if (Error e = ExtractArchive(binPath, tree, abs)) return Wrapf(e, "二进制包安装失败: {}");
  if (hooks) {
    Result<Manifest> manifest = ScanTree(tree);
    if (!manifest) return Wrapf(manifest.error(), "生成安装清单失败: {}");
    BuiltTree built;
    built.prefix = abs;
    built.contents = tree;
    built.manifest = std::move(*manifest);
    built.archive_sha256 = sha256;
    if (Error e = hooks->Prepare(built)) return e;
  }
  // The last moment to stop: after it the new tree is in place.
  if (Error e = CheckInterrupted()) return e;
  const bool replace = exists && !*empty;
  if (Error e = putInPlace(tree, target, *staging, replace))
    return Wrapf(e, "二进制包安装失败: {}");
  if (hooks) {
    if (Error e = hooks->Commit()) {
      if (Error undo = undoPutInPlace(target, *staging, replace, exists && *empty))
        return Errorf("{}; 撤销安装失败: {}", e.message(), undo.message());
      log::Infof("已撤销安装: {}", abs);
      return e;
    }
  }
  return {};
}

}  // namespace

Error InstallFromBinary(const std::string& name, const std::string& binPath,
                        const std::string& prefix, const InstallContext* ctx) {
  log::Infof("正在安装二进制包 {}，路径: {}", name, util::RedactURLs(binPath));
  if (ctx && ctx->DryRun) {
    log::Infof("[干运行] 将解压 {} 到 {}", util::RedactURLs(binPath), prefix);
    return {};
  }
  const bool force = ctx && ctx->Force;
  if (binPath.empty()) return Error("未指定二进制压缩包路径 (--bin-path)");
  if (prefix.empty()) return Error("未指定安装路径 (--prefix)");

  struct stat st;
  if (stat(binPath.c_str(), &st) != 0)
    return Errorf("读取压缩包 {} 失败: {}", util::RedactURLs(binPath), util::ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Errorf("不是压缩包文件: {}", util::RedactURLs(binPath));
  InstallHooks* hooks = ctx ? ctx->Hooks : nullptr;
  const std::string expected = ctx ? ctx->Sha256 : "";
  // Checked before anything is made: an archive that is not the expected
  // one leaves nothing behind.
  std::string sha256;
  if (hooks || !expected.empty()) {
    Result<std::string> sum = CheckFileSha256(binPath, util::RedactURLs(binPath), expected);
    if (!sum) return sum.error();
    sha256 = *sum;
    if (!expected.empty()) log::Infof("SHA-256 校验通过: {}", sha256);
  }

  Result<std::string> abs = AbsolutePath(prefix);
  if (!abs) return abs.error();
  if (*abs == "/") return Errorf("安装路径不能是根目录: {}", prefix);
  // Refused before anything is created.
  Result<bool> free_prefix = IsMissingOrEmpty(*abs);
  if (!free_prefix) return free_prefix.error();
  if (!*free_prefix && !force) return Errorf("安装路径已存在: {} (使用 --force 覆盖)", prefix);

  // Declared first, so that the litter is cleared away before the signals
  // are given back their usual effect.
  InterruptScope interrupts;
  Litter litter(MissingFolders(util::Dir(*abs)));
  const Error err = unpackInto(binPath, *abs, litter, hooks, sha256);
  litter.Finish(!err);
  if (err) return err;
  log::Infof("✅ {} 已安装到 {}", name, prefix);
  return {};
}

}  // namespace talvex::soft
