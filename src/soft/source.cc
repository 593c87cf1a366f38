#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "soft/archive.h"
#include "soft/download.h"
#include "soft/interrupt.h"
#include "soft/manager.h"
#include "soft/process.h"
#include "soft/tree.h"
#include "util/command_exists.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/redact.h"

namespace talvex::soft {

namespace {

std::string tempDir() {
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

// Runs one build step in the source folder; the error names the step.
// `start_error`, when given, receives why the program could not start.
Error runStep(const std::string& step, const std::string& program, const std::string& shown,
              const std::vector<std::string>& args, const std::string& dir,
              int* start_error = nullptr) {
  log::Infof("正在执行 {}: {}", step, CommandLine(shown, args));
  if (Error e = RunProgram(program, args, dir, start_error))
    return Wrapf(e, "源码编译失败 ({}): {}", step);
  return {};
}

Error runConfigure(const std::string& dir, const std::string& prefix) {
  const std::string configure = dir + "/configure";
  const std::vector<std::string> args = {"--prefix=" + prefix};
  if (access(configure.c_str(), X_OK) == 0) {
    int start_error = 0;
    Error e = runStep("configure", configure, "./configure", args, dir, &start_error);
    if (start_error != ENOEXEC) return e;
    // A script without a "#!" line: a shell would hand it to sh, so do we.
    log::Info("configure 没有 #! 行，改用 sh 运行");
  }
  // Also for archives that lost the executable bit (zip files often do).
  Result<std::string> sh = util::LookPath("sh");
  if (!sh) return Error("未找到 sh 命令，无法运行 configure");
  std::vector<std::string> sh_args = {"./configure"};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return runStep("configure", *sh, *sh, sh_args, dir);
}

std::vector<std::string> withVars(std::vector<std::string> args,
                                  const std::vector<std::string>& vars) {
  args.insert(args.end(), vars.begin(), vars.end());
  return args;
}

Error build(const std::string& dir, const std::string& prefix, int64_t jobs) {
  const std::string configure = dir + "/configure";
  std::vector<std::string> make_vars;
  struct stat st;
  if (stat(configure.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (Error e = runConfigure(dir, prefix)) return e;
  } else {
    // Then only the Makefile can place the install; hand-written ones
    // mostly read one of these two variables.
    log::Info("未找到 configure 脚本，跳过配置步骤");
    make_vars = {"PREFIX=" + prefix, "prefix=" + prefix};
  }
  Result<std::string> make = util::LookPath("make");
  if (!make) return Error("未找到 make 命令");
  if (Error e = runStep("make", *make, *make, withVars({"-j" + std::to_string(jobs)}, make_vars),
                        dir))
    return e;
  return runStep("make install", *make, *make, withVars({"install"}, make_vars), dir);
}

// A build that ignored the prefix reports success just the same.
Error checkInstalled(const std::string& abs_prefix, const std::string& prefix) {
  Result<bool> empty = IsMissingOrEmpty(abs_prefix);
  if (!empty) return empty.error();
  if (*empty) return Errorf("源码安装失败: make install 没有向安装路径 {} 安装任何文件", prefix);
  return {};
}

// The private folder in which one source install builds. Removed when the
// install ends unless kept; a destructor, so that an exception on its way
// to the last-resort handler (or an early return) clears it away too.
class BuildFolder {
 public:
  explicit BuildFolder(std::string path) : path_(std::move(path)) {}
  ~BuildFolder() {
    if (!kept_) (void)RemoveAll(path_);
  }
  BuildFolder(const BuildFolder&) = delete;
  BuildFolder& operator=(const BuildFolder&) = delete;

  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }
  // Removes it now; a failure is only worth a warning.
  void Remove() {
    kept_ = true;
    if (Error e = RemoveAll(path_)) log::Warnf("清理构建目录失败: {}", e.message());
  }

 private:
  std::string path_;
  bool kept_ = false;
};

// Copies the administrator's folder into `build_dir`, which it leaves as it
// was: no build outputs of root's in someone else's tree.
Result<std::string> copySource(const std::string& src, const std::string& build_dir) {
  Result<std::string> abs = AbsolutePath(src);
  if (!abs) return abs.error();
  const std::string dir = build_dir + "/src";
  if (mkdir(dir.c_str(), 0755) != 0) return util::SysError("mkdir", dir, errno);
  log::Infof("正在复制 {} 到 {}", *abs, dir);
  if (Error e = CopyTree(*abs, dir)) return Wrapf(e, "复制源码目录失败: {}");
  return dir;
}

// Unpacks (downloading first, for a URL) into `build_dir`; the source
// folder on success.
Result<std::string> fetchSource(const std::string& src, const std::string& build_dir,
                                const DownloadOptions& download) {
  std::string archive = src;
  if (IsURL(src)) {
    // A folder of its own: whatever name the URL ends in cannot meet the
    // source folder.
    const std::string downloads = build_dir + "/download";
    if (mkdir(downloads.c_str(), 0700) != 0) return util::SysError("mkdir", downloads, errno);
    archive = downloads + "/" + DownloadName(src);
    if (Error e = Download(src, archive, download)) return e;
  }
  const std::string dir = build_dir + "/src";
  if (mkdir(dir.c_str(), 0755) != 0) return util::SysError("mkdir", dir, errno);
  log::Infof("正在解压 {} 到 {}", archive, dir);
  if (Error e = ExtractArchive(archive, dir, dir)) return Wrapf(e, "解压源码失败: {}");
  return dir;
}

}  // namespace

Error InstallFromSource(const std::string& name, const std::string& srcPath,
                        const std::string& prefix, const std::string& version,
                        const InstallContext* ctx) {
  // A URL's user-info part (a password) stays out of every line.
  const std::string shown = util::RedactURLs(srcPath);
  log::Infof("正在从源码安装 {}，路径: {}", name, shown);
  if (ctx && ctx->DryRun) {
    log::Infof("[干运行] 将执行: configure && make -j{} && make install", ctx->Jobs);
    return {};
  }
  const InstallContext opts = ctx ? *ctx : InstallContext{};
  if (!version.empty()) log::Infof("软件版本: {}", version);
  if (srcPath.empty()) return Error("未指定源码路径 (--src-path)");
  if (prefix.empty()) return Error("未指定安装路径 (--prefix)");
  Result<std::string> abs_prefix = AbsolutePath(prefix);
  if (!abs_prefix) return abs_prefix.error();
  const int64_t jobs = std::max<int64_t>(opts.Jobs, 1);

  bool is_dir = false;
  if (IsURL(srcPath)) {
    if (opts.Offline) return Errorf("离线模式下不能下载源码: {}", shown);
  } else {
    struct stat st;
    if (stat(srcPath.c_str(), &st) != 0)
      return Errorf("读取源码 {} 失败: {}", shown, util::ErrnoText(errno));
    is_dir = S_ISDIR(st.st_mode);
  }

  // Declared first, so that the build folder is gone before the signals
  // are given back their usual effect.
  InterruptScope interrupts;
  Result<std::string> made = MakeTempDir(tempDir(), "talvex-build-");
  if (!made) return Wrapf(made.error(), "创建构建目录失败: {}");
  BuildFolder folder(*made);

  DownloadOptions download;
  download.timeout = opts.Timeout;
  Result<std::string> source_dir =
      is_dir ? copySource(srcPath, folder.path()) : fetchSource(srcPath, folder.path(), download);
  // Nothing was built yet: nothing to look at.
  if (!source_dir) return source_dir.error();

  Error err = build(*source_dir, *abs_prefix, jobs);
  if (!err) err = checkInstalled(*abs_prefix, prefix);
  // Stopped by a signal: cleared away like everything else this run made.
  if (err && CaughtSignal() != 0) return err;
  if (err || opts.KeepSource) {
    // configure says "See config.log": a failed build keeps what it made.
    folder.Keep();
    log::Infof("源码保留在: {}", *source_dir);
  } else {
    folder.Remove();
  }
  if (err) return err;
  const std::string shown_name = version.empty() ? name : name + " " + version;
  log::Infof("✅ {} 已安装到 {}", shown_name, prefix);
  return {};
}

}  // namespace talvex::soft
