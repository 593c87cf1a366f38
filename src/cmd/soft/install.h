// `talvex soft install`: installs one piece of software by the method that
// --type names, or lists what it would do.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cmd/session.h"
#include "soft/install_record.h"
#include "util/error.h"

namespace talvex::cmd::soft {

struct InstallOptions {
  std::string name;      // the software argument
  std::string type;      // --type, -t (required): source, binary, rpm or deb
  std::string src_path;  // --src-path, -s
  std::string bin_path;  // --bin-path, -b
  std::string prefix = "/opt/talvex/software";  // --prefix, -p
  std::string version;   // --version
  bool force = false;         // --force, -f
  bool dry_run = false;       // --dry-run, -n
  bool keep_source = false;   // --keep-source, -k
  int64_t jobs = 4;           // --jobs, -j
  bool offline = false;       // --offline, -o
  std::chrono::nanoseconds timeout = std::chrono::minutes(30);  // --timeout
  std::string sha256;                                           // --sha256: the archive's digest
  std::vector<std::string> configure_args;                      // --configure-arg, repeatable
  std::vector<std::string> make_args;                           // --make-arg, repeatable
  std::string module_root = talvex::soft::kModuleRoot;          // --module-root
  bool no_module = false;                                       // --no-module
  std::string notes;                                            // --notes
  // Not a flag: where default prefixes, manifests and build logs go (tests
  // move them into a scratch folder).
  talvex::soft::RecordPaths record_paths;
  // The long names of the flags given on the command line, whatever their
  // values: the package managers warn about those they do not use.
  std::set<std::string> given;
};

// The action: the superuser check, then the dry-run listing or the installer
// of the type; binary and source installs are recorded (soft/recorded_install.h).
Error runInstall(const InstallOptions& opts, Session& session);

}  // namespace talvex::cmd::soft
