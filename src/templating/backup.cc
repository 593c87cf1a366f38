/*
 * Keeps the old contents of changed files in one folder per render, named by a UTC stamp, with
 * each file under its absolute path, and prunes the oldest of these folders. The folder is made by
 * the first Keep and remembered in folder_, so a render that changes nothing leaves none behind.
 * Stamps have a fixed width, which makes name order time order; Prune sorts by name and relies on
 * this. The stamp's writer and its checker must therefore change together.
 */
#include "templating/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "util/fs.h"
#include "util/path.h"

namespace talvex::templating {

namespace {

// Serves the check only: T, "." and Z stand for themselves and the other letters for a digit. It
// must match what BackupStamp writes, 23 characters.
constexpr std::string_view kStampForm = "YYYYMMDDTHHMMSS.uuuuuuZ";

// Removes the entry `name` of the folder `dir_fd` and, for a folder,
// everything in it, opening each folder without following links: a link
// inside a backup is removed, never what it points to.
int RemoveTree(int dir_fd, const std::string& name) {
  if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  // These two errors are how unlinkat refuses a folder; anything else is a real failure. An entry
  // already gone counted as removed above.
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    // The descriptor is still ours when fdopendir fails; once it succeeds, closedir closes it.
    // errno is saved first because close may change it.
    close(fd);
    return err;
  }
  // Names are gathered before anything is removed, since removing entries during a readdir walk
  // can affect what it returns.
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int err = 0;
  for (const std::string& n : names) {
    // One failure does not stop the rest; the first error is the one reported.
    if (int e = RemoveTree(dirfd(d), n); e != 0 && err == 0) err = e;
  }
  closedir(d);
  if (err != 0) return err;
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
// interrupted by a signal is tried again. Empty data succeeds without a write.
Error WriteAll(int fd, std::string_view data, const std::string& shown) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::SysError("write", shown, errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string BackupStamp(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(micros / 1'000'000);
  struct tm utc {};
  gmtime_r(&secs, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  // The fraction is padded to six digits to keep the width fixed: 1000042 microseconds after the
  // epoch give 19700101T000001.000042Z.
  return fmt::format("{}.{:06}Z", text, micros % 1'000'000);
}

bool IsBackupStamp(std::string_view name) {
  // Equal lengths let one index walk both strings below.
  if (name.size() != kStampForm.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char f = kStampForm[i];
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if ((f == 'T' || f == '.' || f == 'Z') ? name[i] != f : !digit) return false;
  }
  return true;
}

RenderBackup::RenderBackup(std::string root, std::chrono::system_clock::time_point when)
    : root_(std::move(root)), when_(when) {}

Error RenderBackup::Keep(const std::string& path, std::string_view content, const struct stat& old) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return Wrapf(util::SysError("getcwd", ".", errno), "备份 {} 失败: {}", path);
    absolute = util::Join(cwd, path);
  }
  // A ".." left in the path could lead out of the backup folder once the path is put below it.
  absolute = util::Clean(absolute);
  if (absolute == "/") return Errorf("备份 {} 失败: 不是文件", path);

  if (folder_.empty()) {
    if (Error e = util::MakeDirs(root_, 0700)) return Wrapf(e, "备份 {} 失败: {}", path);
    // The next free microsecond keeps the names unique and in order.
    for (auto when = when_;; when += std::chrono::microseconds(1)) {
      const std::string folder = util::Join(root_, BackupStamp(when));
      // mkdir both tests and claims the name, so two renders with the same time cannot end up
      // sharing a folder.
      if (mkdir(folder.c_str(), 0700) == 0) {
        folder_ = folder;
        break;
      }
      if (errno != EEXIST) return Wrapf(util::SysError("mkdir", folder, errno), "备份 {} 失败: {}", path);
    }
  }

  // "/etc/hosts" gives the folder part "etc" and the name "hosts"; "/hosts" has no slash left, so
  // it goes straight into the backup folder.
  const std::string rel = absolute.substr(1);
  const std::string shown = util::Join(folder_, rel);
  const size_t slash = rel.rfind('/');
  auto dir = util::MakeDirsBelow(folder_, slash == std::string::npos ? "" : std::string_view(rel).substr(0, slash),
                                 0700);
  if (!dir) return Wrapf(dir.error(), "备份 {} 失败: {}", path);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  // O_EXCL lets the first copy of a path win, which is its content from before the render. Mode
  // 0600 keeps the copy private until its final mode is set.
  const int fd = openat(dir->fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return {};  // kept earlier in this render
  if (fd < 0) return Wrapf(util::SysError("open", shown, errno), "备份 {} 失败: {}", path);
  Error e = WriteAll(fd, content, shown);
  // Owner before mode: a change of owner clears set-user-ID bits.
  if (!e && geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) e = util::SysError("chown", shown, errno);
  if (!e && fchmod(fd, old.st_mode & 07777) != 0) e = util::SysError("chmod", shown, errno);
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  // The times come after the content, because writing would set a new modification time.
  if (!e && futimens(fd, times) != 0) e = util::SysError("utimes", shown, errno);
  // close can report a write error that came late, so its result counts too.
  if (close(fd) != 0 && !e) e = util::SysError("close", shown, errno);
  if (e) {
    // A partial copy must go: a later Keep of the same path would find it and take it for a
    // finished backup.
    unlinkat(dir->fd(), name.c_str(), 0);
    return Wrapf(e, "备份 {} 失败: {}", path);
  }
  return {};
}

Error RenderBackup::Prune(size_t keep) const {
  const int root = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    // No root folder means that no backup was ever made, which is not a failure.
    if (errno == ENOENT) return {};
    return Wrapf(util::SysError("open", root_, errno), "清理旧备份失败: {}");
  }
  DIR* d = fdopendir(root);
  if (d == nullptr) {
    const int err = errno;
    close(root);
    return Wrapf(util::SysError("open", root_, err), "清理旧备份失败: {}");
  }
  std::vector<std::string> ours;
  while (const dirent* e = readdir(d)) {
    // Entries of any other name are left alone, as are plain files and links that merely look like
    // a stamp.
    if (!IsBackupStamp(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      ours.emplace_back(e->d_name);
  }
  std::sort(ours.begin(), ours.end());
  Error failed;
  // Written as a sum because ours.size() - keep would wrap around when there are fewer folders
  // than keep. With five folders and keep 3, the oldest two go; with keep 0, all go.
  for (size_t i = 0; i + keep < ours.size(); ++i) {
    if (int err = RemoveTree(dirfd(d), ours[i]); err != 0 && !failed)
      failed = Wrapf(util::SysError("remove", util::Join(root_, ours[i]), err), "清理旧备份失败: {}");
  }
  closedir(d);
  return failed;
}

}  // namespace talvex::templating
