// Folder operations of the installers.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace talvex::soft {

// Removes a file or a whole folder tree; symbolic links are removed, never
// followed, and other file systems mounted inside are not entered. A missing
// path is fine.
Error RemoveAll(const std::string& path);

// Copies the folder `src` into the existing folder `dest`: files, folders
// and symbolic links (as links, never followed), with their permission bits
// less set-user-ID, set-group-ID and sticky, and with their times, which
// make needs to see which outputs are up to date. Owners are not copied.
// Each part is opened without following links, so a tree changed during
// the copy cannot divert it. `dest` itself is skipped should it lie inside
// `src`. Other kinds of files are refused; a caught signal stops the copy
// (CheckInterrupted). On an error `dest` may hold a partial copy.
Error CopyTree(const std::string& src, const std::string& dest);

// `path` made absolute against the working directory and cleaned.
Result<std::string> AbsolutePath(const std::string& path);

// A fresh folder "DIR/PATTERNXXXXXX" (mode 0700), with DIR free of symbolic
// links so that unpacking into it is never diverted.
Result<std::string> MakeTempDir(const std::string& dir, const std::string& pattern);

// The folders from `dir` upwards that do not exist yet, deepest first: the
// ones a failed install has to take away again.
std::vector<std::string> MissingFolders(const std::string& dir);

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
