// The one process-wide logger: a short, optionally coloured line on standard
// output and a plain line appended to /var/log/talvex/talvex.log for every
// call (for users other than root who may not append there, to a file of
// their own, see logfile.h). Every call does nothing until Init has run, so
// code that logs can be used (and tested) without a logger. Values formatted
// into a line have their control characters escaped (escape.h); the fixed
// text of a message is written as it is.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/escape.h"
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
// standard error and ends the process with status 1. A user other than root
// who may not append to the system's file logs to UserLogFile() instead.
void Init(bool verbose);
void EnableColor(bool enable);
// For the rest of the run console lines are not written: a command whose
// standard output is a document for scripts keeps it that alone. The log
// file still gets every line, and a fatal line also goes to standard error,
// since it ends the run and nothing else would say why.
void DisableConsole();
void Sync();
Error Close();

// True once Init has run.
bool Active();

// Whether a line at this level would be written at all; lets callers skip
// building expensive arguments.
bool Enabled(Level level);

// Writes one line of the given level. The file and line name the statement
// that called the module-level function. A fatal line ends the process.
// With `file_only` the console gets nothing: lines that only leave a trace
// for later reading, while the operator's screen stays as it was.
void Write(Level level, std::string_view message, const std::source_location& where,
           bool file_only = false);

namespace detail {

// A value as a log line shows it: numbers and booleans as they are, any
// other value in its text form with its control characters escaped. A value
// that is neither a number nor text is turned into text first, so only the
// format options that text takes (width, alignment) still apply to it.
template <typename T>
auto LineValue(const T& v) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, char>) {
    return v;
  } else if constexpr (std::is_same_v<T, char>) {
    return EscapeControls(std::string_view(&v, 1));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return EscapeControls(std::string_view(v));
  } else {
    return EscapeControls(fmt::format("{}", v));
  }
}

template <typename... V>
std::string FormatLine(fmt::string_view format, const V&... values) {
  return fmt::vformat(format, fmt::make_format_args(values...));
}

}  // namespace detail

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

// The format was checked against the arguments' own types at the call; the
// escaped forms keep what any width or alignment there needs.
#define TALVEX_LOG_FORMATTED_(Name, Lvl, FileOnly)                                     \
  template <typename... Args>                                                         \
  void Name(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {              \
    if (!Enabled(Lvl)) return;                                                        \
    Write(Lvl, detail::FormatLine(f.format, detail::LineValue(args)...), f.where,     \
          FileOnly);                                                                  \
  }

TALVEX_LOG_FORMATTED_(Debugf, DebugLevel, false)
TALVEX_LOG_FORMATTED_(Infof, InfoLevel, false)
TALVEX_LOG_FORMATTED_(Warnf, WarnLevel, false)
// Writes the line and ends the process with status 1; returns only while no
// logger exists.
TALVEX_LOG_FORMATTED_(Fatalf, FatalLevel, false)
// Lines for the log file alone.
TALVEX_LOG_FORMATTED_(FileDebugf, DebugLevel, true)
TALVEX_LOG_FORMATTED_(FileErrorf, ErrorLevel, true)

#undef TALVEX_LOG_FORMATTED_

inline void Info(TextAt t) {
  if (Enabled(InfoLevel)) Write(InfoLevel, t.text, t.where);
}
inline void Warn(TextAt t) {
  if (Enabled(WarnLevel)) Write(WarnLevel, t.text, t.where);
}

}  // namespace talvex::log
