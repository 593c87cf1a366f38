// Where the log file lives and how it is opened. Root appends to the
// system's file; a link or anything but a regular file standing there is
// refused, so nobody can send root's log lines into another file. Users
// other than root who may not append there keep a log of their own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "util/error.h"

namespace talvex::log {

// Creates `dir` with its missing parents (`dir_mode`) and opens `path` in it
// for appending, creating it with `file_mode`; the descriptor is closed on
// exec. The error's message is the whole start-up failure text, beginning
// with "创建日志目录失败: " or "打开日志文件失败: ".
Result<int> OpenLogFile(const std::string& dir, const std::string& path, mode_t dir_mode,
                        mode_t file_mode);

// The user's own log file: $XDG_STATE_HOME/talvex/talvex.log, or
// $HOME/.local/state/talvex/talvex.log where XDG_STATE_HOME is unset, empty
// or relative (relative values are to be ignored). None without an absolute
// HOME to fall back on.
std::optional<std::string> UserLogFile();

}  // namespace talvex::log
