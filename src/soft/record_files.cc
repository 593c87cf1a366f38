/*
 * Keeps the manifest and modulefile of a software name in step with its database record. NameLock
 * keeps a second run off the name, FinishPending settles files left pending by an earlier run, and
 * ReadRecordManifest loads a manifest only if it matches its record. The digest in the record
 * decides each time, so the file must hold exactly the text that ManifestDigest hashed.
 */
#include "soft/record_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "log/logger.h"
#include "soft/crypto.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::soft {

Result<NameLock> NameLock::Acquire(const RecordPaths& paths, const std::string& name) {
  if (Error e = util::MakeDirs(paths.manifest_dir, 0755))
    return Wrapf(e, "创建安装记录目录失败: {}");
  const std::string path = util::Join(paths.manifest_dir, "." + name + ".lock");
  // O_CLOEXEC matters for the lock itself: a child that inherited the descriptor would keep the
  // name locked after this process ended. O_NOFOLLOW makes a symbolic link at this path an error.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return util::SysError("open", path, errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may change errno.
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Errorf("另一个 talvex 进程正在安装或删除 {}, 请稍后再试", name);
    return util::SysError("flock", path, err);
  }
  return NameLock(fd);
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// that moved here.
NameLock::NameLock(NameLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NameLock::~NameLock() {
  // Closing releases the lock, but the file stays: if it were unlinked, one run could hold the old
  // file while another locked a new one of the same name.
  if (fd_ >= 0) close(fd_);
}

Result<std::string> ManifestDigest(const Manifest& manifest) {
  Result<Sha256Digest> d = HashBytes(FormatManifest(manifest));
  if (!d) return d.error();
  return HexDigest(*d);
}

namespace {

Result<std::string> fileDigest(const std::string& path) {
  Result<std::string> text = util::ReadFile(path, size_t{1} << 30);
  if (!text) return text.error();
  Result<Sha256Digest> d = HashBytes(*text);
  if (!d) return d.error();
  return HexDigest(*d);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

Error FinishPending(const RecordPaths& paths, const std::string& name,
                    const InstallRecord* record) {
  const std::string manifest = ManifestPath(paths, name);
  const std::string pending = PendingPath(manifest);
  const std::string modulefile = record ? record->modulefile : "";
  const std::string pending_module = modulefile.empty() ? "" : PendingPath(modulefile);
  if (!exists(pending)) {
    // The manifest went in place and the run ended before the modulefile.
    if (!pending_module.empty() && exists(pending_module)) {
      // A pending modulefile goes in place only beside the manifest the record names. `record` is
      // not null here, since `pending_module` is empty without one.
      Result<std::string> current = fileDigest(manifest);
      if (current && *current == record->manifest_sha256 &&
          rename(pending_module.c_str(), modulefile.c_str()) != 0)
        return util::SysError("rename", pending_module, errno);
    }
    return {};
  }
  Result<std::string> digest = fileDigest(pending);
  const bool committed = record && digest && *digest == record->manifest_sha256;
  if (!committed) {
    // Of a run that ended before its row: nothing refers to it.
    (void)unlink(pending.c_str());
    if (!pending_module.empty()) (void)unlink(pending_module.c_str());
    return {};
  }
  log::Infof("完成上次未完成的安装记录: {}", name);
  // The manifest goes first. If the run ends between the two renames, the next call finds no
  // pending manifest and finishes the modulefile in the branch above.
  if (rename(pending.c_str(), manifest.c_str()) != 0)
    return util::SysError("rename", pending, errno);
  if (!pending_module.empty() && exists(pending_module) &&
      rename(pending_module.c_str(), modulefile.c_str()) != 0)
    return util::SysError("rename", pending_module, errno);
  return {};
}

Result<Manifest> ReadRecordManifest(const RecordPaths& paths, const InstallRecord& record) {
  const std::string path = ManifestPath(paths, record.name);
  Result<std::string> text = util::ReadFile(path, size_t{1} << 30);
  if (!text) return Wrapf(text.error(), "读取安装清单失败: {}");
  Result<Sha256Digest> digest = HashBytes(*text);
  if (!digest) return digest.error();
  // The text is read once, so the bytes checked here are the very ones parsed below.
  if (HexDigest(*digest) != record.manifest_sha256)
    return Errorf("安装清单与数据库记录不符: {} (清单 {} 不是该记录安装时写下的)", record.name,
                  path);
  return ParseManifest(*text, path);
}

}  // namespace talvex::soft
