// The one process-wide logger: a short, optionally coloured line on standard
// output and a plain line appended to /var/log/talvex/talvex.log for every
// call. Every call does nothing until Init has run, so code that logs can be
// used (and tested) without a logger.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"

namespace talvex::log {

enum Level : int {
  DebugLevel = 0,
  InfoLevel = 1,
  WarnLevel = 2,
  ErrorLevel = 3,
  FatalLevel = 4,
};

inline constexpr const char* kLogDir = "/var/log/talvex";
inline constexpr const char* kLogFile = "/var/log/talvex/talvex.log";

// Creates the directory and opens the log file, or writes the reason on
// standard error and ends the process with status 1.
void Init(bool verbose);
void EnableColor(bool enable);
void Sync();
Error Close();

// True once Init has run.
bool Active();

// Whether a line at this level would be written at all; lets callers skip
// building expensive arguments.
bool Enabled(Level level);

// Writes one line of the given level. The file and line name the statement
// that called the module-level function. A fatal line ends the process.
void Write(Level level, std::string_view message, const std::source_location& where);

// A format string together with the place it was written, so that the
// call-site suffix names the logging statement itself.
template <typename... Args>
struct FormatAt {
  template <typename S>
  consteval FormatAt(const S& s,  // NOLINT: implicit by design
                     std::source_location loc = std::source_location::current())
      : format(s), where(loc) {}
  fmt::format_string<Args...> format;
  std::source_location where;
};

// A plain message together with the place it was written.
struct TextAt {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  TextAt(const S& s,  // NOLINT: implicit by design
         std::source_location loc = std::source_location::current())
      : text(s), where(loc) {}
  std::string_view text;
  std::source_location where;
};

#define TALVEX_LOG_FORMATTED_(Name, Lvl)                                      \
  template <typename... Args>                                                \
  void Name(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {     \
    if (!Enabled(Lvl)) return;                                               \
    Write(Lvl, fmt::format(f.format, std::forward<Args>(args)...), f.where); \
  }

TALVEX_LOG_FORMATTED_(Debugf, DebugLevel)
TALVEX_LOG_FORMATTED_(Infof, InfoLevel)
TALVEX_LOG_FORMATTED_(Warnf, WarnLevel)
// Writes the line and ends the process with status 1; returns only while no
// logger exists.
TALVEX_LOG_FORMATTED_(Fatalf, FatalLevel)

#undef TALVEX_LOG_FORMATTED_

inline void Info(TextAt t) {
  if (Enabled(InfoLevel)) Write(InfoLevel, t.text, t.where);
}
inline void Warn(TextAt t) {
  if (Enabled(WarnLevel)) Write(WarnLevel, t.text, t.where);
}

}  // namespace talvex::log
