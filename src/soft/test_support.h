// Scaffolding shared by the installer tests: scratch folders, environment
// and working-directory changes undone at scope end, small files, and
// archives built with python3 (which can write the hostile entries that
// ordinary tools refuse to create).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace talvex::soft::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// Creates the file (and its parents) with the given mode.
void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Names in a folder, sorted, "." and ".." left out; empty when missing.
std::string ListDir(const std::string& path);

// Runs python3 with `script` (argv[1..] = args); true on exit status 0.
bool HasPython();
bool RunPython(const std::string& script, const std::string& arg1 = "",
               const std::string& arg2 = "");

// A python3 HTTP server on 127.0.0.1 for the length of one test, run as
// `python3 -c SCRIPT ARG PORT_FILE`; the script writes its port to
// PORT_FILE.tmp and renames it to PORT_FILE once it listens, and stops on
// its own after a minute should the test die. port() is empty when it did
// not start.
class LocalServer {
 public:
  LocalServer(const std::string& script, const std::string& arg, const std::string& port_file);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// Serves the folder ARG.
extern const char* const kFolderServer;

// Writes an archive whose format follows the name's ending (.tar, .tar.gz,
// .tar.bz2, .tar.xz, .tar.zst, .zip) from a JSON list of entries:
// {"name", "type": file|dir|symlink|hardlink|chr, "data", "mode", "target"},
// and for tar "uid" and "gid" (1234 by default).
bool MakeArchive(const std::string& out, const std::string& entries_json);

}  // namespace talvex::soft::testing
