// Scaffolding shared by the installer tests: small files, and archives
// built with python3 (which can write the hostile entries that ordinary
// tools refuse to create). Scratch folders and scoped environment and
// working-folder changes are the shared ones of src/testing.
#pragma once

#include <sys/types.h>

#include <string>

namespace talvex::soft::testing {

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
