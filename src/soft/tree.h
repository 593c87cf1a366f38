// Folder operations of the installers.
#pragma once

#include <string>

#include "util/error.h"

namespace talvex::soft {

// Removes a file or a whole folder tree; symbolic links are removed, never
// followed, and other file systems mounted inside are not entered. A missing
// path is fine.
Error RemoveAll(const std::string& path);

// `path` made absolute against the working directory and cleaned.
Result<std::string> AbsolutePath(const std::string& path);

// A fresh folder "DIR/PATTERNXXXXXX" (mode 0700), with DIR free of symbolic
// links so that unpacking into it is never diverted.
Result<std::string> MakeTempDir(const std::string& dir, const std::string& pattern);

// True when `path` does not exist or is an empty folder.
Result<bool> IsMissingOrEmpty(const std::string& path);

// Whether the symbolic links of the tree below `root` resolve inside it,
// following every link on the way, as they will once the tree is installed
// at `final_root` (an absolute target under `final_root` counts as inside).
// `rel` is a path relative to `root`.
bool ResolvesInside(const std::string& root, const std::string& rel, const std::string& final_root);

// The first symbolic link below `root` that leads outside it, as
// "path -> target"; empty when there is none.
Result<std::string> FindEscapingLink(const std::string& root, const std::string& final_root);

}  // namespace talvex::soft
