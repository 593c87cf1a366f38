// Manifests of installed trees: every file, folder and link below a root
// with its mode, size and SHA-256, kept as a text file so that an install
// can later be checked against it and removed exactly.
//
// The file ("talvex-manifest 1" on the first line), one entry a line in
// byte order of the path, five fields separated by single spaces:
//   f 0755 16824 9f86d0…(64 hex) bin/hello
//   d 0755 - - share/man
//   l 0777 - libx.so.1 lib/libx.so
//   o 0644 - - run/fifo            (a FIFO, socket or device)
// The fourth field is the digest of a file or the target of a link. Paths
// and targets are written with EscapePath (pathtext.h), so a name with a
// space, a newline or bytes that are not UTF-8 round-trips; the root itself
// is the folder ".".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace talvex::soft {

struct ManifestEntry {
  enum class Type : char { kFile = 'f', kDir = 'd', kLink = 'l', kOther = 'o' };
  std::string path;  // relative to the root, raw bytes; "." is the root
  Type type = Type::kFile;
  uint32_t mode = 0;     // permission bits, 07777
  uint64_t size = 0;     // regular files only
  std::string sha256;    // regular files only, lower-case hexadecimal
  std::string target;    // links only
  bool operator==(const ManifestEntry&) const = default;
};

// Sorted by path in byte order, no path twice.
using Manifest = std::vector<ManifestEntry>;

struct ScanOptions {
  bool hash = true;      // false leaves sha256 empty (a listing only)
  unsigned threads = 0;  // hashing threads; 0 = the processors available
};

// Walks the tree below `root` without following any symbolic link inside it
// (links are recorded with their target); `root` itself may be reached
// through links. Regular files are hashed on several threads, the largest
// first, so one huge file does not end up last on a single thread.
Result<Manifest> ScanTree(const std::string& root, const ScanOptions& options = {});

std::string FormatManifest(const Manifest& manifest);

// A strict reading: errors name `source` and the line ("清单 X 第 N 行: …").
// Paths must be relative and clean (no "", ".", ".." component, no NUL), in
// ascending order without repeats.
Result<Manifest> ParseManifest(std::string_view text, const std::string& source);

// Written atomically with mode 0644; the folder must exist.
Error WriteManifest(const std::string& path, const Manifest& manifest);
Result<Manifest> ReadManifest(const std::string& path);

// What a `make install` into a shared prefix added or changed: the entries
// of `after` that are missing from `before` or differ from it in type,
// mode, size, digest or target. A folder that existed before is never part
// of it, so a removal leaves it in place; entries gone from `after` are not
// reported (there is nothing left to remove).
Manifest SnapshotDiff(const Manifest& before, const Manifest& after);

struct ManifestSummary {
  uint64_t files = 0, dirs = 0, links = 0, others = 0;
  uint64_t bytes = 0;  // of the regular files
};
ManifestSummary Summarize(const Manifest& manifest);

// One difference between a tree and its manifest.
struct Difference {
  enum class Kind { kMissing, kChanged, kUnexpected };
  // What changed, in the order they are printed.
  enum Change : unsigned {
    kType = 1,
    kSize = 2,
    kContent = 4,
    kMode = 8,
    kTarget = 16,
  };
  Kind kind;
  std::string path;
  unsigned changes = 0;  // for kChanged
  bool operator==(const Difference&) const = default;
};

// Compares the tree below `root` with `manifest`, as `rpm -V` does, sorted
// by path. An entry on disk that the manifest lacks is unexpected when its
// folder is in the manifest (for a tree installed whole, everything; for
// the manifest of a shared prefix, only what lies in folders the install
// created); inside an unexpected folder only the folder is reported. A
// file's content is read only when its type and size still match.
Result<std::vector<Difference>> VerifyTree(const std::string& root, const Manifest& manifest,
                                           unsigned threads = 0);

// "缺失: bin/hello", "已修改 (大小, 内容, 权限): lib/libx.so", "多余: share/junk";
// the changes are 类型, 大小, 内容, 权限, 链接目标, and the path is escaped.
std::string FormatDifference(const Difference& difference);

struct RemoveReport {
  uint64_t removed = 0;                  // entries removed by this run
  std::vector<std::string> kept_dirs;    // folders left because they are not empty
  std::vector<std::pair<std::string, std::string>> failed;  // path, reason
};

// Removes the entries of `manifest` below `root`, deepest first: files and
// links, then folders that have become empty (the root too when "." is in
// the manifest). Works relative to the root's descriptor and never follows
// a symbolic link below the root: a path through a link, or whose type is
// no longer the recorded one, is left and reported. Entries already gone
// count as done, so a second run finishes an interrupted one; a missing
// root means everything is gone. An error only when the root cannot be
// opened.
Result<RemoveReport> RemoveManifestEntries(const std::string& root, const Manifest& manifest);

// The number of hashing threads ScanOptions::threads = 0 stands for.
unsigned DefaultHashThreads();

}  // namespace talvex::soft
