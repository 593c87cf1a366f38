// The configuration record and its loading: built-in defaults, at most one
// YAML file, and TALVEX_ environment variables, in rising precedence. Run as
// root, loading reads no file that is not root's own or that group or others
// may write: such a file in the search is passed over with a warning, and
// one named by --config fails loading.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace talvex::config {

struct DBConfig {
  std::string Type;
  std::string Path;
  std::string Name;
  std::string User;
  std::string Password;
  std::string Host;
  int64_t Port = 0;
  std::string Socket;
  bool Verbose = false;
};

struct LogConfig {
  std::string Level;
  std::string Format;
  std::string Output;
  std::string FilePath;
};

struct ClusterConfig {
  std::string Name;
  std::string AdminEmail;
  std::string TimeZone;
  std::string NodePrefix;
};

struct Config {
  DBConfig DB;
  LogConfig Log;
  ClusterConfig Cluster;
};

inline constexpr const char* kSystemConfigDir = "/etc/talvex";
inline constexpr const char* kSystemConfigPath = "/etc/talvex/talvex.yaml";

// Builds a new record on every call; nothing is cached. A `file` that is
// not empty (the global --config flag) is read instead of searching.
Result<Config> LoadConfig(const std::string& file = {});

}  // namespace talvex::config
