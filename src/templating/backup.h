// Backups of the files a render changes, kept away from the files
// themselves: a copy beside /etc/sudoers.d/cluster or in a conf.d folder
// would be read by the service as one more configuration file.
//
//   /var/lib/talvex/backups/20260301T102213.123456Z/etc/hosts
//
// One folder per render, named by its time in UTC to the microsecond, so
// the names sort in the order the renders ran; a second render within the
// same microsecond takes the next free one. Inside it each file stands at
// its own absolute path with its old content, mode, owner and modification
// time, so `cp -a BACKUP/etc/hosts /etc/hosts` puts it back. The newest
// renders' folders are kept, older ones removed.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::templating {

inline constexpr std::string_view kBackupRoot = "/var/lib/talvex/backups";
inline constexpr size_t kKeptBackups = 20;

// "20260301T102213.123456Z".
std::string BackupStamp(std::chrono::system_clock::time_point when);

// A name BackupStamp could have made: only such folders are ever removed.
bool IsBackupStamp(std::string_view name);

// The backups of one render.
class RenderBackup {
 public:
  explicit RenderBackup(std::string root = std::string(kBackupRoot),
                        std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

  // Keeps `content`, the content of the file at `path` before this render
  // changes it, with the mode, owner and times of `old`. The render's folder
  // is made on the first call (the root 0700 when missing), so a render that
  // changes nothing leaves none. A file kept already in this render stays
  // as first kept: that is the content from before the render. A relative
  // path is taken from the working folder.
  Error Keep(const std::string& path, std::string_view content, const struct stat& old);

  // Removes every backup folder under the root but the `keep` newest, this
  // render's included. Entries that are not folders named like BackupStamp
  // are left alone, and nothing below a removed folder is followed through
  // a link.
  Error Prune(size_t keep = kKeptBackups) const;

  // This render's folder; empty before the first Keep.
  const std::string& folder() const { return folder_; }

 private:
  std::string root_;
  std::chrono::system_clock::time_point when_;
  std::string folder_;
};

}  // namespace talvex::templating
