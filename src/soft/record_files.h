// The files beside a `software` row: its manifest and modulefile, which an
// install writes as pending files and puts in place once the row is
// committed, and the lock that keeps two runs off one name.
#pragma once

#include <string>

#include "soft/install_record.h"
#include "soft/manifest.h"
#include "util/error.h"

namespace talvex::soft {

// Held while one run installs or removes NAME: MANIFEST_DIR/.NAME.lock,
// locked with flock, so that it is released when the process ends however
// it ends. A second run is refused at once rather than left waiting.
class NameLock {
 public:
  static Result<NameLock> Acquire(const RecordPaths& paths, const std::string& name);
  NameLock(NameLock&& other) noexcept;
  NameLock& operator=(NameLock&&) = delete;
  NameLock(const NameLock&) = delete;
  ~NameLock();

 private:
  explicit NameLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The digest a record keeps of its manifest: of the file's whole text.
Result<std::string> ManifestDigest(const Manifest& manifest);

// Finishes what a run that ended between committing the row and putting
// its files in place left: a pending manifest whose digest is the row's
// goes in place, with the pending modulefile; pending files the row does
// not name (a run that ended before its commit) are removed. `record` is
// null when the name has no row. Call with the name's lock held.
Error FinishPending(const RecordPaths& paths, const std::string& name,
                    const InstallRecord* record);

// The record's manifest, checked against the digest in the row: a manifest
// that is missing, damaged or not the one the row was written with is an
// error ("安装清单与数据库记录不符").
Result<Manifest> ReadRecordManifest(const RecordPaths& paths, const InstallRecord& record);

}  // namespace talvex::soft
