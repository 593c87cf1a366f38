// Safe unpacking of tar (plain, gzip, bzip2, xz, zstd) and zip archives.
#pragma once

#include <string>

#include "util/error.h"

namespace talvex::soft {

// Unpacks `archive` into `dest`, an existing empty folder given as a path
// free of symbolic links. When every entry lies under one top-level folder,
// that folder is stripped. `final_root` is the absolute path where the tree
// will finally live: an absolute link target under it counts as inside.
//
// Refused, before anything is written where possible: entries with absolute
// paths or ".." parts, links (symbolic or hard) that lead outside the tree,
// writes through a symbolic link, entries other than files, folders and
// links (device nodes above all), and archives with no entry but folders.
// Permission bits are kept less set-user-ID, set-group-ID, sticky and
// group/other write; owners are not restored, so files belong to the user
// who unpacks. Any failed write is an error, even one that libarchive only
// warns about (a full disk), and so is a signal caught meanwhile
// (CheckInterrupted). On an error `dest` may hold a partial tree; the
// caller removes it.
Error ExtractArchive(const std::string& archive, const std::string& dest,
                     const std::string& final_root);

}  // namespace talvex::soft
