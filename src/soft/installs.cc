/*
 * Lists, shows, verifies and removes recorded installs, taking the database row as the starting
 * point and the manifest as the account of what lies on disk. Show, verify and remove first let
 * FinishPending settle what an interrupted run left, and only then read the manifest. Removal goes
 * through files, modulefile, row, then manifest and logs; the row goes late because a repeated run
 * needs it to find the rest.
 */
#include "soft/installs.h"

#include <errno.h>
#include <unistd.h>

#include "soft/modulefile.h"
#include "soft/pathtext.h"
#include "soft/record_files.h"
#include "soft/record_store.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::soft {

namespace {

Error unknown(const std::string& name) {
  return Errorf("未找到已安装的软件: {}", EscapePath(name));
}

// The lookup has two layers: a failed query is the outer error, and a query that worked but found
// no row is an empty optional, which becomes the "not found" message.
Result<InstallRecord> findOrFail(db::Connection& conn, const std::string& name) {
  auto found = FindRecord(conn, name);
  if (!found) return Wrapf(found.error(), "读取安装记录失败: {}");
  if (!*found) return unknown(name);
  return std::move(**found);
}

// Finishes a run that ended after its commit, when no other run holds the
// name; a run that holds it is still at work and its files are its own.
void finishIfIdle(const RecordPaths& paths, const InstallRecord& record) {
  // A lock that cannot be had is no error here; the caller goes on with the files as they are.
  Result<NameLock> lock = NameLock::Acquire(paths, record.name);
  if (lock) (void)FinishPending(paths, record.name, &record);
}

VerifyReport verifyRecord(const RecordPaths& paths, const InstallRecord& record) {
  VerifyReport report;
  report.name = record.name;
  report.install_path = record.install_path;
  report.modulefile = record.modulefile;
  // Failures are put in the report instead of being returned, so that VerifyAllInstalls can go on
  // to the next record.
  Result<Manifest> manifest = ReadRecordManifest(paths, record);
  if (!manifest) {
    report.error = manifest.error().message();
    return report;
  }
  Result<std::vector<Difference>> diffs = VerifyTree(record.install_path, *manifest);
  if (!diffs) {
    report.error = diffs.error().message();
    return report;
  }
  report.differences = std::move(*diffs);
  // Only presence is checked, not content. access follows links, so a dangling link counts as
  // missing.
  report.modulefile_missing =
      !record.modulefile.empty() && access(record.modulefile.c_str(), F_OK) != 0;
  return report;
}

}  // namespace

Result<std::vector<InstallListing>> ListInstalls(db::Connection& conn) {
  auto rows = ListRecords(conn);
  if (!rows) return Wrapf(rows.error(), "读取安装记录失败: {}");
  std::vector<InstallListing> out;
  for (const InstallRecord& r : *rows) {
    out.push_back({r.name, r.version, r.method, r.install_path, r.install_date, r.install_user,
                   r.modulefile});
  }
  return out;
}

Result<InstallDetails> ShowInstall(db::Connection& conn, const RecordPaths& paths,
                                   const std::string& name) {
  Result<InstallRecord> record = findOrFail(conn, name);
  if (!record) return record.error();
  // Must come before the manifest is read: the manifest that belongs to the row may still be the
  // pending one.
  finishIfIdle(paths, *record);
  InstallDetails d;
  d.record = std::move(*record);
  d.manifest_path = ManifestPath(paths, name);
  Result<Manifest> manifest = ReadRecordManifest(paths, d.record);
  if (manifest) {
    d.summary = Summarize(*manifest);
  } else {
    d.manifest_error = manifest.error().message();
  }
  const std::string log = BuildLogPath(paths, name);
  if (access(log.c_str(), F_OK) == 0) d.build_log = log;
  return d;
}

Result<VerifyReport> VerifyInstall(db::Connection& conn, const RecordPaths& paths,
                                   const std::string& name) {
  Result<InstallRecord> record = findOrFail(conn, name);
  if (!record) return record.error();
  finishIfIdle(paths, *record);
  VerifyReport report = verifyRecord(paths, *record);
  // For a single record the report's error becomes the error of the call, so a report returned
  // from here has `error` empty.
  if (!report.error.empty()) return Error(report.error);
  return report;
}

Result<std::vector<VerifyReport>> VerifyAllInstalls(db::Connection& conn,
                                                    const RecordPaths& paths) {
  auto rows = ListRecords(conn);
  if (!rows) return Wrapf(rows.error(), "读取安装记录失败: {}");
  std::vector<VerifyReport> out;
  for (const InstallRecord& r : *rows) {
    finishIfIdle(paths, r);
    out.push_back(verifyRecord(paths, r));
  }
  return out;
}

Result<RemoveOutcome> RemoveInstall(db::Connection& conn, const std::string& name,
                                    const RecordOptions& options) {
  const RecordPaths& paths = options.paths;
  const auto fault = [&](std::string_view step) {
    return options.fault ? options.fault(step) : Error();
  };
  Result<InstallRecord> record = findOrFail(conn, name);
  if (!record) return record.error();
  Result<NameLock> lock = NameLock::Acquire(paths, name);
  if (!lock) return lock.error();
  // Unlike in finishIfIdle, a failure here ends the run, before any file of the install is
  // deleted.
  if (Error e = FinishPending(paths, name, &*record)) return e;
  // Without the manifest that belongs to the row nothing is known to be
  // the install's: nothing is removed.
  Result<Manifest> manifest = ReadRecordManifest(paths, *record);
  if (!manifest) return manifest.error();

  RemoveOutcome out;
  out.install_path = record->install_path;
  Result<RemoveReport> files = RemoveManifestEntries(record->install_path, *manifest);
  if (!files) return Wrapf(files.error(), "删除安装的文件失败: {}");
  out.files = std::move(*files);
  // With 7 failures the message names the first five and closes with a line giving the total of 7;
  // with 5 or fewer there is no such line.
  if (!out.files.failed.empty()) {
    std::string list;
    for (size_t i = 0; i < out.files.failed.size() && i < 5; ++i) {
      const auto& [path, why] = out.files.failed[i];
      list += fmt::format("\n  {}: {}", EscapePath(path), why);
    }
    if (out.files.failed.size() > 5) list += fmt::format("\n  …(共 {} 个)", out.files.failed.size());
    return Errorf("{} 有 {} 个文件未能删除, 记录和模块文件保留:{}", name,
                  out.files.failed.size(), list);
  }

  if (Error e = fault("modulefile")) return e;
  if (!record->modulefile.empty()) {
    // ENOENT passes because a run stopped before the database step has already removed the
    // modulefile, and the second run must get past this point.
    if (unlink(record->modulefile.c_str()) != 0 && errno != ENOENT)
      return Wrapf(util::SysError("remove", record->modulefile, errno), "删除模块文件失败: {}");
    out.modulefile = record->modulefile;
    // The folder of the name's versions, once its last one is gone.
    const std::string dir = util::Dir(record->modulefile);
    // For "/m/app/1.0" the folder is "/m/app", whose last part is the name. Without a version the
    // modulefile's folder is not one of the name's own, so it is left alone. rmdir refuses a
    // folder that still holds other versions.
    if (!record->version.empty() && util::Base(dir) == name) (void)rmdir(dir.c_str());
  }

  if (Error e = fault("database")) return e;
  bool deleted = false;
  if (db::DBError e = DeleteRecord(conn, name, &deleted))
    return Wrapf(e, "删除安装记录失败: {}");

  // The row is gone: its files describe nothing any more.
  const std::string manifest_path = ManifestPath(paths, name);
  for (const std::string& path : {manifest_path, BuildLogPath(paths, name),
                                  util::Join(paths.manifest_dir, name + ".failed.log")})
    (void)unlink(path.c_str());
  const std::string parent = util::Join(paths.software_root, name);
  // True only for an install directly below SOFTWARE_ROOT/NAME, as in the default layout with a
  // version. For SOFTWARE_ROOT/NAME itself the parent is the root, which does not match and stays.
  if (util::Dir(record->install_path) == parent) (void)rmdir(parent.c_str());
  return out;
}

}  // namespace talvex::soft
