// What a binary or source install hands to the keeping of its record at the
// two moments that matter: when the new tree is complete, and when it is in
// place but the old one can still be put back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "soft/manifest.h"
#include "util/error.h"

namespace talvex::soft {

// The tree an install has made, before anything reports it installed.
struct BuiltTree {
  std::string prefix;    // absolute: where the tree lives once installed
  std::string contents;  // where it is now: a staging folder, or `prefix` itself
  // What the install owns, relative to the prefix: the whole tree ("."
  // included), or for a shared prefix only what `make install` added or
  // changed.
  Manifest manifest;
  bool whole = true;
  std::string archive_sha256;  // of the archive; empty for a folder
  // The arguments each build step was run with; none for a step that did
  // not run (binary installs run none).
  std::optional<std::vector<std::string>> configure_args, make_args, make_install_args;
};

class InstallHooks {
 public:
  virtual ~InstallHooks() = default;
  // The new tree is complete; a binary tree is still staged, a source
  // install's `make install` has written it to the prefix. An error ends
  // the install and undoes it.
  virtual Error Prepare(const BuiltTree& tree) = 0;
  // The new tree is in place and a tree it replaced is still kept aside.
  // An error undoes the install: the new tree goes, the old comes back.
  virtual Error Commit() = 0;
};

}  // namespace talvex::soft
