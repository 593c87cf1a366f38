// A binary or source install that leaves a record: the `software` row, a
// manifest of what it installed, a build log and a modulefile, all made
// together or not at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "soft/install_record.h"
#include "soft/manager.h"
#include "util/error.h"

namespace talvex::soft {

struct InstallRequest {
  std::string name;
  std::string version;
  std::string method;                 // "binary" or "source"
  std::string source;                 // the archive, folder or URL
  std::optional<std::string> prefix;  // --prefix, when given (ResolvePrefix)
};

struct RecordOptions {
  RecordPaths paths;
  // For tests: called with the name of each step as it is reached
  // ("manifest", "modulefile", "database"); an error fails the install
  // there, as a real failure at that point would.
  std::function<Error(std::string_view step)> fault;
};

// Installs and records. In order, each step undone when a later one fails:
//   checks: name and version, --sha256, the method, a writable module root
//     and manifest folder, the name not recorded yet (unless Force);
//   the installer: the archive's digest is checked before it is unpacked;
//     the tree is built or unpacked (staged, for a binary archive);
//   the manifest and the modulefile are written as pending files;
//   the tree is put in place (a tree it replaces kept aside);
//   the row is written in one transaction and committed;
//   the manifest, modulefile and build log are put in place; what the
//     replaced install had elsewhere (its tree, its modulefile) is removed.
// A failure before the commit leaves the old row, tree and modulefile as
// they were and no new file; a failed database write says that the install
// was undone. `ctx.DryRun` is not read: the caller plans a dry run itself.
Error InstallAndRecord(db::Connection& conn, const InstallRequest& request,
                       const InstallContext& ctx, const RecordOptions& options = {});

}  // namespace talvex::soft
