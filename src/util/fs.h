// The few file-system operations the system needs, with errors worded the
// way operators read them ("open /etc/x: permission denied").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace talvex::util {

// "op path: reason" for an errno value, the reason in lower case.
Error SysError(std::string_view op, std::string_view path, int err);

// `text` on `out`, flushed: a failed write (a full disk, a closed pipe) is
// an error naming `shown`, not lost output reported as success.
Error WriteStream(std::FILE* out, std::string_view text, std::string_view shown);

// The operating system's text for an errno value, in lower case.
std::string ErrnoText(int err);

// Creates a directory and every missing parent with the given mode (before
// the file-creation mask); an existing directory is fine.
Error MakeDirs(const std::string& path, mode_t mode = 0755);

// The whole file; more than `max_size` bytes (a device such as /dev/zero
// given by mistake) is refused with EFBIG's text.
Result<std::string> ReadFile(const std::string& path, size_t max_size = SIZE_MAX);

// How a write treats symbolic links, so that no other user can steer it.
// A link is followed only where the kernel's protected_symlinks rule would
// follow it: the link belongs to this process's effective user, or to the
// owner of the folder that holds it, or that folder is neither sticky nor
// writable by others. Below an output root (MakeDirsBelow) a link is also
// refused when the folder holding it belongs to a user other than this
// process's and root: that user could point it anywhere. A refusal names
// the link ("拒绝跟随符号链接 ..."). The folders on the way are opened one by
// one without following links, so the link checked is the link used.

// A folder held open, so that the checks made on the way to it and the
// writes made in it concern the same folder.
class DirHandle {
 public:
  DirHandle() = default;
  DirHandle(int fd, std::string shown, bool below_root)
      : fd_(fd), shown_(std::move(shown)), below_root_(below_root) {}
  DirHandle(DirHandle&& other) noexcept { *this = std::move(other); }
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  int fd() const { return fd_; }
  // The folder's path as messages show it.
  const std::string& shown() const { return shown_; }
  // Reached below an output root: its links get the stricter check.
  bool below_root() const { return below_root_; }

 private:
  int fd_ = -1;
  std::string shown_;
  bool below_root_ = false;
};

// Replaces the file at `path` with `data` without ever leaving it empty or
// cut short: the data goes to a temporary file in the same directory, is
// flushed to disk and renamed over the target. An existing file keeps its
// permission bits (and owner, where the process may set it); a new one gets
// `new_mode` before the mask. A symbolic link in the last part of `path`
// has the file it points to replaced, where the rule above lets it be
// followed. A character device or a FIFO is written in place (opened,
// written, closed); a FIFO with no reader is refused rather than waited
// for. A directory, a block device or a socket is refused. The parent
// directory must exist. On failure the target is as it was and no
// temporary file remains.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode = 0644);

// Creates `root` as MakeDirs does, then walks the folders of `below` (a
// relative path, "." or "" for none) from it, creating each missing one
// with `mode` ("mkdir PATH: reason" on failure). `root` is taken as the
// caller names it; links below it are followed only as the rule above says
// for paths below an output root.
Result<DirHandle> MakeDirsBelow(const std::string& root, std::string_view below, mode_t mode = 0755);

// An output root held open, for a run that walks to many folders below it:
// OpenRootDir opens it as MakeDirsBelow and OpenDirsBelow do, failing the
// same way; MakeRootDir creates it first, as MakeDirsBelow does.
Result<DirHandle> OpenRootDir(const std::string& root);
Result<DirHandle> MakeRootDir(const std::string& root, mode_t mode = 0755);

// MakeDirsBelow from a root that OpenRootDir or MakeRootDir gave.
Result<DirHandle> MakeDirsBelow(const DirHandle& root, std::string_view below, mode_t mode = 0755);

// WriteFileAtomic of the entry `name` of `dir`; `shown` is the path that
// messages name.
Error WriteFileIn(const DirHandle& dir, std::string_view name, const std::string& shown,
                  std::string_view data, mode_t new_mode = 0644);

// What MakeDirsBelow reaches when every folder exists already: the same
// walk with the same checks, creating nothing. Any failure (a folder
// missing included) is for MakeDirsBelow to report.
Result<DirHandle> OpenDirsBelow(const std::string& root, std::string_view below);
Result<DirHandle> OpenDirsBelow(const DirHandle& root, std::string_view below);

// The folder that holds `path`, opened as WriteFileAtomic opens it.
Result<DirHandle> OpenDirOf(const std::string& path);

// Flushes the renames made in `dir` to disk (a folder that may not be read
// is left unflushed).
void SyncDir(const DirHandle& dir);

// WriteFileIn in two halves, so that many files can be written at once on
// several threads and still be put in place one by one, in order, stopping
// at the first failure. The first half (PrepareFileIn, safe to run on any
// thread for different files) makes every check and writes, flushes and
// closes the temporary file; nothing the administrator sees has changed
// yet. The second half (Commit) renames it over the target. A character
// device, a FIFO or a descriptor link is neither opened nor written before
// Commit, which then does all of WriteFileIn. A prepared file dropped
// without Commit removes its temporary file.
class PreparedFile {
 public:
  PreparedFile() = default;
  PreparedFile(PreparedFile&& other) noexcept { *this = std::move(other); }
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  // Puts the file in place. The rename is flushed to disk only when links
  // led it to a folder other than the one given to PrepareFileIn; that one
  // the caller flushes (SyncDir) once, after its last commit.
  Error Commit();

 private:
  friend Result<PreparedFile> PrepareFileIn(const DirHandle&, std::string_view, const std::string&,
                                            std::string_view, mode_t);
  void Discard();

  const DirHandle* origin_ = nullptr;
  DirHandle moved_;  // the folder links led to, when they did
  int dir_ = -1;
  bool in_place_ = false;
  std::string name_;
  std::string tmp_;
  std::string shown_;
  std::string_view data_;
  mode_t new_mode_ = 0644;
};

// The first half of WriteFileIn (see PreparedFile); `dir` and `data` must
// outlive the prepared file. Fails as WriteFileIn would, leaving nothing.
Result<PreparedFile> PrepareFileIn(const DirHandle& dir, std::string_view name, const std::string& shown,
                                   std::string_view data, mode_t new_mode = 0644);

}  // namespace talvex::util
