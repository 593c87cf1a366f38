#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "soft/archive.h"
#include "soft/crypto.h"
#include "soft/download.h"
#include "soft/install_hooks.h"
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
// With a log, the step's line and its output go there too.
Error runStep(const std::string& step, const std::string& program, const std::string& shown,
              const std::vector<std::string>& args, const std::string& dir, int log_fd,
              int* start_error = nullptr) {
  const std::string line = fmt::format("正在执行 {}: {}", step, CommandLine(shown, args));
  log::Info(line);
  if (log_fd >= 0) {
    const std::string text = line + "\n";
    if (write(log_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return Errorf("写入构建日志失败: {}", util::ErrnoText(errno));
  }
  if (Error e = RunProgram(program, args, dir, start_error, log_fd))
    return Wrapf(e, "源码编译失败 ({}): {}", step);
  return {};
}

Error runConfigure(const std::string& dir, const std::vector<std::string>& args, int log_fd) {
  const std::string configure = dir + "/configure";
  if (access(configure.c_str(), X_OK) == 0) {
    int start_error = 0;
    Error e = runStep("configure", configure, "./configure", args, dir, log_fd, &start_error);
    if (start_error != ENOEXEC) return e;
    // A script without a "#!" line: a shell would hand it to sh, so do we.
    log::Info("configure 没有 #! 行，改用 sh 运行");
  }
  // Also for archives that lost the executable bit (zip files often do).
  Result<std::string> sh = util::LookPath("sh");
  if (!sh) return Error("未找到 sh 命令，无法运行 configure");
  std::vector<std::string> sh_args = {"./configure"};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return runStep("configure", *sh, *sh, sh_args, dir, log_fd);
}

std::vector<std::string> concat(std::vector<std::string> args,
                                const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The two build steps and the arguments each is given. The operator's
// arguments come last, so that they can override ours (make takes the
// last assignment of a variable, configure the last --prefix).
struct Build {
  std::string dir;
  std::string make;
  std::optional<std::vector<std::string>> configure_args;
  std::vector<std::string> make_args, install_args;
  int log_fd = -1;
};

Result<Build> planBuild(const std::string& dir, const std::string& prefix, int64_t jobs,
                        const InstallContext& opts, int log_fd) {
  Build b;
  b.dir = dir;
  b.log_fd = log_fd;
  const std::string configure = dir + "/configure";
  std::vector<std::string> make_vars;
  struct stat st;
  if (stat(configure.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    b.configure_args = concat({"--prefix=" + prefix}, opts.ConfigureArgs);
  } else {
    // Then only the Makefile can place the install; hand-written ones
    // mostly read one of these two variables.
    make_vars = {"PREFIX=" + prefix, "prefix=" + prefix};
  }
  Result<std::string> make = util::LookPath("make");
  if (!make) return Error("未找到 make 命令");
  b.make = *make;
  b.make_args = concat(concat({"-j" + std::to_string(jobs)}, make_vars), opts.MakeArgs);
  b.install_args = concat(concat({"install"}, make_vars), opts.MakeArgs);
  return b;
}

// configure and make: nothing outside the build folder changes yet.
Error compile(const Build& b) {
  if (b.configure_args) {
    if (Error e = runConfigure(b.dir, *b.configure_args, b.log_fd)) return e;
  } else {
    log::Info("未找到 configure 脚本，跳过配置步骤");
  }
  return runStep("make", b.make, b.make, b.make_args, b.dir, b.log_fd);
}

// Where `make install` writes, and how to take back what it wrote. A
// missing or empty prefix becomes the install's own tree; a tree that is
// replaced is moved aside just before `make install` and put back should
// anything fail; into a shared prefix (one that holds other files, such as
// /usr/local) the install adds files, and only those it added can be
// taken away again.
class Target {
 public:
  enum class Mode { kNew, kReplace, kShared };

  Target(std::string abs, std::string shown) : abs_(std::move(abs)), shown_(std::move(shown)) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  Error Decide(bool replace) {
    Result<bool> empty = IsMissingOrEmpty(abs_);
    if (!empty) return empty.error();
    struct stat st;
    existed_empty_ = *empty && lstat(abs_.c_str(), &st) == 0;
    mode_ = *empty ? Mode::kNew : replace ? Mode::kReplace : Mode::kShared;
    if (mode_ == Mode::kNew) created_ = MissingFolders(util::Dir(abs_));
    return {};
  }

  Mode mode() const { return mode_; }

  // Right before `make install`: lists a shared prefix, moves a replaced
  // tree aside.
  Error BeginInstall() {
    if (mode_ == Mode::kShared) {
      // As late as can be, so that what others change in the prefix
      // meanwhile is not taken for the install's.
      log::Infof("安装路径 {} 已有文件, 只记录 make install 新增或修改的文件", shown_);
      Result<Manifest> before = ScanTree(abs_);
      if (!before) return Wrapf(before.error(), "读取安装路径失败: {}");
      before_ = std::move(*before);
    }
    // A moment between what was written before and what make installs.
    // Inodes are stamped from the coarse clock, or from the fine one on
    // kernels with fine-grained change times; the coarse clock lags the fine
    // one by up to a tick. So: the fine clock's now (every earlier change
    // time is no later than it), then waiting until the coarse clock has
    // passed it (every later change time is later).
    clock_gettime(CLOCK_REALTIME, &started_);
    for (timespec now{};;) {
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > started_.tv_sec || (now.tv_sec == started_.tv_sec && now.tv_nsec > started_.tv_nsec))
        break;
      const timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    if (mode_ != Mode::kReplace) return {};
    aside_ = util::Join(util::Dir(abs_),
                        "." + util::Base(abs_) + ".talvex-old-" + std::to_string(getpid()));
    if (rename(abs_.c_str(), aside_.c_str()) != 0) {
      const int err = errno;
      aside_.clear();
      return util::SysError("rename", abs_, err);
    }
    return {};
  }

  // What the install owns once `make install` has run; an install that
  // put nothing there is an error, for a build that ignored the prefix
  // reports success just the same.
  Result<Manifest> Installed() {
    const std::string none =
        fmt::format("源码安装失败: make install 没有向安装路径 {} 安装任何文件", shown_);
    if (mode_ != Mode::kShared) {
      Result<bool> empty = IsMissingOrEmpty(abs_);
      if (!empty) return empty.error();
      if (*empty) return Error(none);
      Result<Manifest> m = ScanTree(abs_);
      if (!m) return Wrapf(m.error(), "生成安装清单失败: {}");
      return m;
    }
    Result<Manifest> after = ScanTree(abs_);
    if (!after) return Wrapf(after.error(), "生成安装清单失败: {}");
    Manifest owned = SnapshotDiff(before_, *after);
    // A file written again with the same bytes (a reinstall) is the
    // install's too: its inode change time, which no copy can set back,
    // says that `make install` wrote it.
    Manifest rewritten;
    auto o = owned.begin();
    for (const ManifestEntry& e : *after) {
      while (o != owned.end() && o->path < e.path) ++o;
      if ((o != owned.end() && o->path == e.path) || e.type == ManifestEntry::Type::kDir) continue;
      struct stat st;
      if (lstat((abs_ + "/" + e.path).c_str(), &st) == 0 &&
          (st.st_ctim.tv_sec > started_.tv_sec ||
           (st.st_ctim.tv_sec == started_.tv_sec && st.st_ctim.tv_nsec > started_.tv_nsec)))
        rewritten.push_back(e);
    }
    if (!rewritten.empty()) {
      owned.insert(owned.end(), rewritten.begin(), rewritten.end());
      std::sort(owned.begin(), owned.end(),
                [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    }
    if (owned.empty()) return Error(none);
    return owned;
  }

  // After a failure: the prefix as it was, as far as that can be.
  void Undo() {
    if (mode_ == Mode::kShared) {
      undoShared();
      return;
    }
    if (Error e = RemoveAll(abs_)) log::Warnf("删除未完成的安装失败: {}", e.message());
    if (!aside_.empty()) {
      if (rename(aside_.c_str(), abs_.c_str()) != 0) {
        log::Warnf("恢复原有安装失败: {} 仍在 {}", shown_, aside_);
      } else {
        aside_.clear();
      }
    } else if (existed_empty_) {
      (void)mkdir(abs_.c_str(), 0755);
    }
    // Emptied folders only: rmdir leaves anything someone else put there.
    for (const std::string& dir : created_) (void)rmdir(dir.c_str());
    if (aside_.empty()) log::Infof("已撤销安装: {}", shown_);
  }

  // After a success: the replaced tree goes.
  void Finish() {
    if (aside_.empty()) return;
    if (Error e = RemoveAll(aside_)) log::Warnf("删除被替换的旧安装失败: {}", e.message());
  }

 private:
  void undoShared() {
    Result<Manifest> after = ScanTree(abs_, {.hash = false});
    if (!after) {
      log::Warnf("无法清理安装路径中 make install 新增的文件: {}", after.error().message());
      return;
    }
    Manifest added;
    size_t changed = 0;
    auto b = before_.begin();
    for (const ManifestEntry& e : *after) {
      while (b != before_.end() && b->path < e.path) ++b;
      if (b != before_.end() && b->path == e.path) {
        if (b->type != e.type || b->size != e.size || b->mode != e.mode) ++changed;
      } else {
        added.push_back(e);
      }
    }
    Result<RemoveReport> r = RemoveManifestEntries(abs_, added);
    if (!r || !r->failed.empty()) log::Warnf("清理安装路径中 make install 新增的文件时有文件未能删除: {}", shown_);
    if (changed > 0)
      log::Warnf("make install 修改了共享安装路径 {} 中已有的 {} 个文件, 无法恢复", shown_, changed);
  }

  std::string abs_;
  std::string shown_;
  Mode mode_ = Mode::kNew;
  bool existed_empty_ = false;
  std::vector<std::string> created_;
  Manifest before_;
  struct timespec started_ = {};
  std::string aside_;
};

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
// folder on success. A downloaded archive is checked against `expected`
// before it is unpacked; with `want_sum` its digest goes to `sha256`.
Result<std::string> fetchSource(const std::string& src, const std::string& build_dir,
                                const DownloadOptions& download, bool want_sum,
                                const std::string& expected, std::string* sha256) {
  std::string archive = src;
  if (IsURL(src)) {
    // A folder of its own: whatever name the URL ends in cannot meet the
    // source folder.
    const std::string downloads = build_dir + "/download";
    if (mkdir(downloads.c_str(), 0700) != 0) return util::SysError("mkdir", downloads, errno);
    archive = downloads + "/" + DownloadName(src);
    if (Error e = Download(src, archive, download)) return e;
    if (want_sum) {
      Result<std::string> sum = CheckFileSha256(archive, util::RedactURLs(src), expected);
      if (!sum) return sum.error();
      *sha256 = *sum;
      if (!expected.empty()) log::Infof("SHA-256 校验通过: {}", *sha256);
    }
  }
  const std::string dir = build_dir + "/src";
  if (mkdir(dir.c_str(), 0755) != 0) return util::SysError("mkdir", dir, errno);
  log::Infof("正在解压 {} 到 {}", archive, dir);
  if (Error e = ExtractArchive(archive, dir, dir)) return Wrapf(e, "解压源码失败: {}");
  return dir;
}

// Opens the build log; -1 for none.
Result<int> openLog(const std::string& path) {
  if (path.empty()) return -1;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return util::SysError("open", path, errno);
  return fd;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// make install, the manifest and the hooks; on any failure the prefix is
// taken back to what it was.
Error installAndRecord(const Build& b, Target& target, const std::string& abs_prefix,
                       const std::string& sha256, InstallHooks* hooks) {
  if (Error e = target.BeginInstall()) return Wrapf(e, "准备安装路径失败: {}");
  Error err = runStep("make install", b.make, b.make, b.install_args, b.dir, b.log_fd);
  Result<Manifest> manifest = err ? Result<Manifest>(err) : target.Installed();
  if (!manifest) err = manifest.error();
  if (!err && hooks) {
    BuiltTree built;
    built.prefix = abs_prefix;
    built.contents = abs_prefix;
    built.manifest = std::move(*manifest);
    built.whole = target.mode() != Target::Mode::kShared;
    built.archive_sha256 = sha256;
    built.configure_args = b.configure_args;
    built.make_args = b.make_args;
    built.make_install_args = b.install_args;
    err = hooks->Prepare(built);
    if (!err) err = hooks->Commit();
  }
  if (err) {
    target.Undo();
    return err;
  }
  target.Finish();
  return {};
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
  if (*abs_prefix == "/") return Errorf("安装路径不能是根目录: {}", prefix);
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
  if (is_dir && !opts.Sha256.empty())
    return Errorf("--sha256 只能校验压缩包, {} 是目录", shown);
  // A local archive is checked before anything is made.
  const bool want_sum = opts.Hooks != nullptr || !opts.Sha256.empty();
  std::string sha256;
  if (!is_dir && !IsURL(srcPath) && want_sum) {
    Result<std::string> sum = CheckFileSha256(srcPath, shown, opts.Sha256);
    if (!sum) return sum.error();
    sha256 = *sum;
    if (!opts.Sha256.empty()) log::Infof("SHA-256 校验通过: {}", sha256);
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
      is_dir ? copySource(srcPath, folder.path())
             : fetchSource(srcPath, folder.path(), download, want_sum, opts.Sha256, &sha256);
  // Nothing was built yet: nothing to look at.
  if (!source_dir) return source_dir.error();

  Result<int> log_fd = openLog(opts.BuildLog);
  if (!log_fd) return Wrapf(log_fd.error(), "创建构建日志失败: {}");
  FdCloser log_closer(*log_fd);

  Target target(*abs_prefix, prefix);
  Error err = target.Decide(opts.ReplacePrefix);
  Result<Build> build = err ? Result<Build>(err) : planBuild(*source_dir, *abs_prefix, jobs, opts, *log_fd);
  if (!build) err = build.error();
  if (!err) err = compile(*build);
  if (!err) err = installAndRecord(*build, target, *abs_prefix, sha256, opts.Hooks);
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
