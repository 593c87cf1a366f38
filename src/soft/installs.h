// What the commands on recorded installs do, as plain operations: list,
// show, verify and remove. They return data and errors; what to print and
// how to ask is the commands' part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "soft/install_record.h"
#include "soft/manifest.h"
#include "soft/recorded_install.h"
#include "util/error.h"

namespace talvex::soft {

// One line of `soft list`.
struct InstallListing {
  std::string name;
  std::string version;
  std::string method;
  std::string prefix;
  std::string installed;   // install_date
  std::string user;
  std::string modulefile;  // empty without one
};

Result<std::vector<InstallListing>> ListInstalls(db::Connection& conn);

struct InstallDetails {
  InstallRecord record;  // the whole row
  std::string manifest_path;
  std::optional<ManifestSummary> summary;  // none when the manifest is unusable,
  std::string manifest_error;              // and this says why
  std::string build_log;                   // empty when there is none
};

// "未找到已安装的软件: NAME" for a name without a row.
Result<InstallDetails> ShowInstall(db::Connection& conn, const RecordPaths& paths,
                                   const std::string& name);

struct VerifyReport {
  std::string name;
  std::string install_path;
  std::vector<Difference> differences;  // sorted by path
  std::string modulefile;               // the row's, empty without one
  bool modulefile_missing = false;      // the row names one that is gone
  // A record that cannot be checked: its manifest is missing, damaged or
  // not the one the row was written with.
  std::string error;
  bool clean() const { return differences.empty() && !modulefile_missing && error.empty(); }
};

// One record; a manifest that does not match the row is an error here.
Result<VerifyReport> VerifyInstall(db::Connection& conn, const RecordPaths& paths,
                                   const std::string& name);
// Every record, by name; a record that cannot be checked has `error` set.
Result<std::vector<VerifyReport>> VerifyAllInstalls(db::Connection& conn,
                                                    const RecordPaths& paths);

struct RemoveOutcome {
  std::string install_path;
  RemoveReport files;      // the manifest's entries
  std::string modulefile;  // removed; empty when there was none
};

// After the caller's confirmation: removes exactly the manifest's files
// (folders only once empty), then the modulefile, then the row, then the
// manifest and the build log. A run that stops part-way leaves the row, so
// that verify shows what is left and a second remove finishes. Entries that
// could not be removed (a link put in the path, a type changed) are an
// error that keeps the modulefile and the row. `options.fault` is called
// with "modulefile" and "database" before those steps.
Result<RemoveOutcome> RemoveInstall(db::Connection& conn, const std::string& name,
                                    const RecordOptions& options = {});

}  // namespace talvex::soft
