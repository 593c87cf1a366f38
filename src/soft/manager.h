// The installers: from source, from a binary archive, or through the
// distribution's package manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::soft {

class InstallHooks;

// The options of one installation. SIGINT, SIGTERM and SIGHUP during a
// source or binary install stop it at the next safe point; what it made is
// removed and the error says which signal came (see soft/interrupt.h).
struct InstallContext {
  bool Force = false;       // replace an existing installation prefix
  bool DryRun = false;      // only say what would be done
  bool KeepSource = false;  // leave the build folder of a source install
  int64_t Jobs = 4;         // parallel make jobs (below 1 means 1)
  bool Offline = false;     // never download
  // The whole download of a source archive.
  std::chrono::nanoseconds Timeout = std::chrono::minutes(30);
  // The archive's SHA-256 in lower-case hexadecimal (ParseSha256Hex); when
  // set, an archive with another digest is refused before it is unpacked.
  std::string Sha256;
  std::vector<std::string> ConfigureArgs;  // after ./configure --prefix=PREFIX
  std::vector<std::string> MakeArgs;       // after both make commands' own
  // A source install into an existing, non-empty prefix: true moves that
  // tree aside for the new one (the tree of the install being replaced);
  // false installs into it as into a shared prefix such as /usr/local.
  bool ReplacePrefix = false;
  // A source install's build output goes to this file too.
  std::string BuildLog;
  // The install's record (install_record.h); none installs without one.
  InstallHooks* Hooks = nullptr;
  // Read by the recorded install only.
  std::string ModuleRoot = "/opt/talvex/modulefiles";
  bool NoModule = false;  // write no modulefile
  std::string Notes;      // kept with the record
};

// Builds from a local archive, a local folder or a URL (http, https, ftp):
// ./configure --prefix=PREFIX (when there is one; otherwise make is given
// PREFIX=PREFIX and prefix=PREFIX), make -jJOBS, make install, in a private
// build folder under $TMPDIR (or /tmp) into which a folder is copied and an
// archive unpacked. A build that leaves the prefix missing or empty is an
// error. The build folder is removed after a success (unless KeepSource)
// and when the source could not be fetched; after a failed build it is
// kept for a look at what went wrong, and its place is logged.
// `ctx` may be null (all options at their defaults).
Error InstallFromSource(const std::string& name, const std::string& srcPath,
                        const std::string& prefix, const std::string& version,
                        const InstallContext* ctx);

// A source or binary install with `Hooks` hands the record keeping the
// tree it made (install_hooks.h) and undoes itself when the hooks fail:
// the new tree is removed and a tree it replaced put back. A source install
// into a shared prefix removes only what its `make install` added, and
// warns about files that it changed, which it cannot restore.
//
// Unpacks a local tar(.gz/.bz2/.xz/.zst) or zip archive into `prefix`,
// stripping a single top-level folder; the prefix appears only once complete.
// The tree is staged beside the prefix in a folder named after the prefix
// and the process; such folders of earlier runs that died are removed.
Error InstallFromBinary(const std::string& name, const std::string& binPath,
                        const std::string& prefix, const InstallContext* ctx);

// "deb" through apt-get, "rpm" through yum (or else dnf).
Error InstallFromPackage(const std::string& name, const std::string& pkgType,
                         const InstallContext* ctx);

// A software name that would read as an option to the tools it is handed to.
Error CheckSoftwareName(const std::string& name);

}  // namespace talvex::soft
