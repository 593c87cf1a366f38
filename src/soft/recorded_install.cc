/*
 * Installs software from an archive or a source and keeps the database row, manifest, modulefile
 * and build log in step with the tree. InstallAndRecord makes its checks, takes the name's lock,
 * finishes what an earlier run left pending and gives the installer a Keeper as its hooks.
 * Keeper's Prepare writes the manifest and modulefile under pending names; its Commit writes the
 * row and renames them into place. The row's commit is the turning point: an error before it
 * discards the pending files, while trouble with the renames and the cleanup after it is only
 * logged.
 */
#include "soft/recorded_install.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "db/transaction.h"
#include "log/logger.h"
#include "soft/crypto.h"
#include "soft/download.h"
#include "soft/install_hooks.h"
#include "soft/manifest.h"
#include "soft/modulefile.h"
#include "soft/record_files.h"
#include "soft/record_store.h"
#include "soft/tree.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/redact.h"

namespace talvex::soft {

namespace {

std::string shownName(const std::string& name, const std::string& version) {
  return version.empty() ? name : name + " " + version;
}

// The nearest folder of `path` or above it that exists must be one we may
// write into: checked before anything is installed, so that a read-only
// module root does not fail an install that has already built.
Error checkWritable(const std::string& path, const char* what) {
  // The first path that exists decides. With only /m present, /m/app/1.0 and /m/app give ENOENT
  // and /m is tested. ENOTDIR also climbs, so that a file in the way is reached and named below.
  for (std::string dir = path; !dir.empty(); dir = util::Dir(dir)) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      if ((errno == ENOENT || errno == ENOTDIR) && dir != "/") continue;
      return Errorf("{}不可用: {}: {}", what, path, util::ErrnoText(errno));
    }
    if (!S_ISDIR(st.st_mode)) return Errorf("{}不可写: {} 不是目录", what, dir);
    // Creating an entry in a folder takes search permission as well as write permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
      return Errorf("{}不可写: {}: {}", what, dir, util::ErrnoText(errno));
    return {};
  }
  // Reached only when the path is empty or the climb ends in an empty one; nothing is refused
  // then.
  return {};
}

// An entry "." stands for the prefix folder itself, so the install owns the whole tree. A manifest
// without it, or an empty one, claims no more than the paths it lists, as in a prefix shared with
// others.
bool wholeTree(const Manifest& m) { return !m.empty() && m.front().path == "."; }

// The record keeping, called by the installer at its two moments.
class Keeper : public InstallHooks {
 public:
  Keeper(db::Connection& conn, const InstallRequest& req, const InstallContext& ctx,
         const RecordOptions& options, InstallRecord record, bool replacing)
      : conn_(conn),
        req_(req),
        ctx_(ctx),
        options_(options),
        record_(std::move(record)),
        replacing_(replacing) {}

  // Fills in what only the built tree can tell and writes both files under pending names. The old
  // files stay untouched, so an error here needs no more than Discard on the record's side.
  Error Prepare(const BuiltTree& tree) override {
    manifest_ = tree.manifest;
    record_.install_path = tree.prefix;
    record_.checksum = tree.archive_sha256;
    if (tree.configure_args) record_.configure_params = JsonStringArray(*tree.configure_args);
    if (tree.make_args) record_.make_params = JsonStringArray(*tree.make_args);
    if (tree.make_install_args) record_.make_install_params = JsonStringArray(*tree.make_install_args);

    Result<std::string> digest = ManifestDigest(manifest_);
    if (!digest) return digest.error();
    record_.manifest_sha256 = *digest;
    manifest_path_ = ManifestPath(options_.paths, req_.name);
    // Set before the write, so that Discard also finds a file whose writing broke off halfway. The
    // same holds for pending_module_ below.
    pending_manifest_ = PendingPath(manifest_path_);
    if (Error e = WriteManifest(pending_manifest_, manifest_)) return Wrapf(e, "写入安装清单失败: {}");
    if (Error e = fault("manifest")) return e;

    std::string env_json = "{}";
    Result<std::vector<ModuleEnv>> env = ModuleEnvFor(tree.prefix, req_.name, tree.contents);
    // With NoModule, a prefix that gives no usable variables is no error; the record then keeps
    // the empty object.
    if (env) {
      env_json = ModuleEnvJson(*env);
    } else if (!ctx_.NoModule) {
      return env.error();
    }
    if (!ctx_.NoModule) {
      Result<std::string> path = ModulefilePath(ctx_.ModuleRoot, req_.name, req_.version);
      if (!path) return path.error();
      record_.modulefile = *path;
      pending_module_ = PendingPath(*path);
      // `env` holds a value here: its failure has already returned, as NoModule is off in this
      // branch.
      const std::string text = ModulefileText(req_.name, req_.version, *env);
      if (Error e = MakeModulefileDirs(*path)) return Wrapf(e, "写入模块文件失败: {}");
      if (Error e = WriteModulefileAt(pending_module_, text)) return Wrapf(e, "写入模块文件失败: {}");
      if (Error e = fault("modulefile")) return e;
    }
    // Comes last because the JSON also carries the modulefile path and the manifest digest; with
    // NoModule the path is empty.
    record_.env_vars = RecordEnvJson(env_json, record_.modulefile, record_.manifest_sha256);
    return {};
  }

  Error Commit() override {
    if (Error e = writeRow()) {
      // Lets InstallAndRecord tell a failed database write from other errors and say that the
      // install was undone.
      db_failed_ = true;
      return e;
    }
    // Set before the renames: the row now counts on the pending files, so Discard must no longer
    // delete them.
    committed_ = true;
    // Put in place only now: before the commit, the files in place are the
    // old install's, which its row still names. A run that ends between
    // the commit and these renames is finished by the next one
    // (FinishPending).
    if (rename(pending_manifest_.c_str(), manifest_path_.c_str()) != 0)
      log::Warnf("安装清单未能就位, 下次操作时完成: {}", util::ErrnoText(errno));
    if (!pending_module_.empty() &&
        rename(pending_module_.c_str(), record_.modulefile.c_str()) != 0)
      log::Warnf("模块文件未能就位, 下次操作时完成: {}", util::ErrnoText(errno));
    return {};
  }

  // After a failure before the commit: no pending file stays.
  void Discard() {
    if (committed_) return;
    if (!pending_manifest_.empty()) (void)unlink(pending_manifest_.c_str());
    if (!pending_module_.empty()) {
      (void)unlink(pending_module_.c_str());
      // The folder of the name's versions, should this run have made it.
      const std::string dir = util::Dir(record_.modulefile);
      // rmdir takes only an empty folder, so one that holds other versions stays. Without a
      // version the modulefile lies directly in the module root, the comparison fails and the root
      // is left alone.
      if (dir == util::Join(ctx_.ModuleRoot, req_.name)) (void)rmdir(dir.c_str());
    }
  }

  bool committed() const { return committed_; }
  bool db_failed() const { return db_failed_; }
  const InstallRecord& record() const { return record_; }
  const Manifest& manifest() const { return manifest_; }

 private:
  Error fault(std::string_view step) const {
    return options_.fault ? options_.fault(step) : Error();
  }

  Error writeRow() {
    const auto failed = [](const Error& e) { return Wrapf(e, "写入安装记录失败: {}"); };
    db::Transaction tx(conn_);
    // In SQLite an immediate transaction takes the write lock at its start, so no other writer
    // gets between the update and the insert that may follow.
    if (db::DBError e = tx.Begin(db::TransactionMode::kImmediate)) return failed(e);
    bool replaced = false;
    if (replacing_) {
      if (db::DBError e = ReplaceRecord(conn_, record_, &replaced)) return failed(e);
    }
    // True for a new name, and also for a forced install whose row has vanished since it was read:
    // the update then matched nothing.
    if (!replaced) {
      if (db::DBError e = InsertRecord(conn_, record_)) {
        // Another run recorded the name while this one built.
        if (e.kind() == db::ErrorKind::kUnique)
          return Errorf("软件已安装: {} (使用 --force 覆盖)", req_.name);
        return failed(e);
      }
    }
    // Placed after the statement and before the commit, so a test can fail with the row written
    // but not yet permanent.
    if (Error e = fault("database")) return failed(e);
    if (db::DBError e = tx.Commit()) return failed(e);
    return {};
  }

  // These four are references and must outlive the Keeper; ctx_ is the `run` copy of
  // InstallAndRecord, not its caller's context.
  db::Connection& conn_;
  const InstallRequest& req_;
  const InstallContext& ctx_;
  const RecordOptions& options_;
  InstallRecord record_;
  bool replacing_;
  Manifest manifest_;
  std::string manifest_path_, pending_manifest_, pending_module_;
  bool committed_ = false;
  bool db_failed_ = false;
};

// What the replaced install had that the new one does not: its files
// elsewhere (or those the new manifest no longer lists), its modulefile at
// another path. Only manifest entries are removed.
void removeReplaced(const InstallRecord& old, const std::optional<Manifest>& old_manifest,
                    const InstallRecord& now, const Manifest& manifest) {
  // At an unchanged path the new modulefile already lies there, and deleting it would break the
  // new install. With NoModule the new path is empty, so the old modulefile goes.
  if (!old.modulefile.empty() && old.modulefile != now.modulefile &&
      unlink(old.modulefile.c_str()) != 0 && errno != ENOENT)
    log::Warnf("删除旧的模块文件失败: {}: {}", old.modulefile, util::ErrnoText(errno));
  // Without the old manifest nothing tells which files were the old install's, so they stay.
  if (!old_manifest) return;
  Manifest gone;
  for (const ManifestEntry& e : *old_manifest) {
    // The search needs the new manifest sorted by path. In the same prefix, old {bin/a, bin/b} and
    // new {bin/a} leave bin/b to remove; bin/a stays whatever its content. In another prefix every
    // old entry goes.
    const bool kept = old.install_path == now.install_path &&
                      std::binary_search(manifest.begin(), manifest.end(), e,
                                         [](const ManifestEntry& a, const ManifestEntry& b) {
                                           return a.path < b.path;
                                         });
    if (!kept) gone.push_back(e);
  }
  if (gone.empty()) return;
  Result<RemoveReport> r = RemoveManifestEntries(old.install_path, gone);
  if (!r) {
    log::Warnf("删除旧版本的文件失败: {}", r.error().message());
  } else if (!r->failed.empty()) {
    log::Warnf("旧版本有 {} 个文件未能删除 (在 {} 中)", r->failed.size(), old.install_path);
  }
}

// The parent folder of a default prefix (SOFTWARE_ROOT/NAME) once its last
// version is gone.
void removeEmptyDefaultParent(const RecordPaths& paths, const InstallRecord& old,
                              const std::string& name) {
  const std::string parent = util::Join(paths.software_root, name);
  // The comparison protects the parent of a custom prefix, and rmdir fails on a folder that still
  // holds something, such as another version.
  if (util::Dir(old.install_path) == parent) (void)rmdir(parent.c_str());
}

}  // namespace

Error InstallAndRecord(db::Connection& conn, const InstallRequest& req, const InstallContext& ctx,
                       const RecordOptions& options) {
  const RecordPaths& paths = options.paths;
  if (req.method != "binary" && req.method != "source")
    return Errorf("不支持记录的安装类型: {}", req.method);
  Result<std::string> prefix =
      ResolvePrefix(req.name, req.version, req.prefix, paths.software_root);
  if (!prefix) return prefix.error();
  // Ownership is compared on this form, so a relative --prefix also matches a recorded absolute
  // path.
  Result<std::string> abs = AbsolutePath(*prefix);
  if (!abs) return abs.error();

  // The digest, log path, hooks and replace flag belong to this run, so they go into a copy and
  // the caller's context stays as it is.
  InstallContext run = ctx;
  run.DryRun = false;
  if (!ctx.Sha256.empty()) {
    Result<std::string> sum = ParseSha256Hex(ctx.Sha256, "--sha256");
    if (!sum) return sum.error();
    run.Sha256 = *sum;
  }
  if (!ctx.NoModule) {
    Result<std::string> modulefile = ModulefilePath(ctx.ModuleRoot, req.name, req.version);
    if (!modulefile) return modulefile.error();
    if (Error e = checkWritable(util::Dir(*modulefile), "模块文件目录")) return e;
    // A prefix the module systems cannot read back is refused now, not
    // after the build.
    if (Result<std::vector<ModuleEnv>> env = ModuleEnvFor(*abs, req.name); !env)
      return env.error();
  }
  // Checked even with NoModule, since an install without a modulefile still writes a manifest.
  if (Error e = checkWritable(paths.manifest_dir, "安装记录目录")) return e;

  // Taken before the lookup, so that another install of this name cannot change the row or the
  // pending files between the reads and the writes below.
  Result<NameLock> lock = NameLock::Acquire(paths, req.name);
  if (!lock) return lock.error();
  db::DBResult<std::optional<InstallRecord>> found = FindRecord(conn, req.name);
  if (!found) return Wrapf(found.error(), "读取安装记录失败: {}");
  const std::optional<InstallRecord>& old = *found;
  // Comes before the old manifest is read: a run that ended between its commit and its renames
  // still has the matching manifest under its pending name.
  if (Error e = FinishPending(paths, req.name, old ? &*old : nullptr)) return e;
  if (old && !ctx.Force) {
    if (old->version.empty()) return Errorf("软件已安装: {} (使用 --force 覆盖)", req.name);
    return Errorf("软件已安装: {} {} (使用 --force 覆盖)", req.name, old->version);
  }

  std::optional<Manifest> old_manifest;
  if (old) {
    // A manifest that cannot be read does not stop the replacement, but then no old file is
    // deleted and the prefix is not swapped as a whole.
    Result<Manifest> m = ReadRecordManifest(paths, *old);
    if (m) {
      old_manifest = std::move(*m);
    } else {
      log::Warnf("{}; 旧版本的文件不会被删除", m.error().message());
    }
  }
  // Two records cannot own one tree: replacing it would leave the other
  // naming files that are gone.
  db::DBResult<std::vector<InstallRecord>> all = ListRecords(conn);
  if (!all) return Wrapf(all.error(), "读取安装记录失败: {}");
  for (const InstallRecord& other : *all) {
    if (other.name == req.name || other.install_path != *abs) continue;
    Result<Manifest> m = ReadRecordManifest(paths, other);
    // Two names may share a prefix such as /usr/local as long as the other's manifest lists single
    // files. A manifest that cannot be read counts as owning the tree.
    if (!m || wholeTree(*m))
      return Errorf("安装路径已属于已安装的软件 {}: {}", other.name, *abs);
  }
  // The whole prefix may be swapped only when the old record proves it owns it: same path,
  // readable manifest, "." entry. Otherwise the files of others could go with it.
  run.ReplacePrefix =
      old && old->install_path == *abs && old_manifest && wholeTree(*old_manifest);

  InstallRecord record;
  record.name = req.name;
  record.version = req.version;
  record.method = req.method;
  if (IsURL(req.source)) {
    // Only the record gets the redacted form; the installer below still receives req.source as
    // given.
    record.source_url = util::RedactURLs(req.source);
  } else {
    Result<std::string> src = AbsolutePath(req.source);
    record.source_url = src ? *src : req.source;
  }
  record.install_date = LocalTimestamp();
  // A replacement also starts with a fresh install date; the old row's date is not carried over.
  record.updated_date = record.install_date;
  record.install_user = InstallUser();
  record.notes = ctx.Notes;

  const std::string log_path = BuildLogPath(paths, req.name);
  // The log is written under a pending name so that a failed rebuild does not overwrite the log of
  // the install that stays.
  const std::string pending_log = PendingPath(log_path);
  if (req.method == "source") run.BuildLog = pending_log;
  Keeper keeper(conn, req, run, options, std::move(record), old.has_value());
  run.Hooks = &keeper;

  Error err = req.method == "binary"
                  ? InstallFromBinary(req.name, req.source, *prefix, &run)
                  : InstallFromSource(req.name, req.source, *prefix, req.version, &run);
  if (err && !keeper.committed()) {
    keeper.Discard();
    if (access(pending_log.c_str(), F_OK) == 0) {
      // One failed log is kept per name: the rename replaces that of an earlier failure.
      const std::string failed_log = util::Join(paths.manifest_dir, req.name + ".failed.log");
      if (rename(pending_log.c_str(), failed_log.c_str()) == 0)
        log::Infof("构建日志保留在: {}", failed_log);
    }
    // The added note would contradict an error that reports a failed undo, so that text is looked
    // for first; the check depends on its exact wording.
    if (keeper.db_failed() && err.message().find("撤销安装失败") == std::string::npos)
      return Errorf("{}; 安装已撤销", err.message());
    return err;
  }
  if (err) return err;

  if (req.method == "source") {
    if (rename(pending_log.c_str(), log_path.c_str()) != 0)
      log::Warnf("构建日志未能就位: {}", util::ErrnoText(errno));
  } else {
    // A source install's log of the same name no longer describes it.
    (void)unlink(log_path.c_str());
  }
  // Last of all, because until the commit the old files are what a failure falls back on.
  if (old) {
    removeReplaced(*old, old_manifest, keeper.record(), keeper.manifest());
    if (old->install_path != *abs) removeEmptyDefaultParent(paths, *old, req.name);
  }
  log::Infof("已记录安装: {}，清单: {}", shownName(req.name, req.version),
             ManifestPath(paths, req.name));
  if (!keeper.record().modulefile.empty())
    log::Infof("模块文件: {} (module load {})", keeper.record().modulefile,
               req.version.empty() ? req.name : req.name + "/" + req.version);
  return {};
}

}  // namespace talvex::soft
