// The few file-system operations the system needs, with errors worded the
// way operators read them ("open /etc/x: permission denied").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::util {

// "op path: reason" for an errno value, the reason in lower case.
Error SysError(std::string_view op, std::string_view path, int err);

// The operating system's text for an errno value, in lower case.
std::string ErrnoText(int err);

// Creates a directory and every missing parent with the given mode (before
// the file-creation mask); an existing directory is fine.
Error MakeDirs(const std::string& path, mode_t mode = 0755);

// The whole file; more than `max_size` bytes (a device such as /dev/zero
// given by mistake) is refused with EFBIG's text.
Result<std::string> ReadFile(const std::string& path, size_t max_size = SIZE_MAX);

// Replaces the file at `path` with `data` without ever leaving it empty or
// cut short: the data goes to a temporary file in the same directory, is
// flushed to disk and renamed over the target. An existing file keeps its
// permission bits (and owner, where the process may set it); a new one gets
// `new_mode` before the mask. A symbolic link has the file it points to
// replaced. The parent directory must exist. On failure the target is as it
// was and no temporary file remains.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode = 0644);

}  // namespace talvex::util
