// The record of one binary or source install: the `software` row, where an
// install goes, and where its manifest, build log and modulefile live.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace talvex::soft {

inline constexpr const char* kSoftwareRoot = "/opt/talvex/software";
inline constexpr const char* kManifestDir = "/var/lib/talvex/software";
inline constexpr const char* kModuleRoot = "/opt/talvex/modulefiles";

// The fixed places of the records; tests move them into a scratch folder.
struct RecordPaths {
  std::string software_root = kSoftwareRoot;  // the default prefixes live below
  std::string manifest_dir = kManifestDir;    // NAME.manifest, NAME.log
};

// One row of `software`. Empty texts stand for NULL in the optional
// columns.
struct InstallRecord {
  int64_t id = 0;
  std::string name;
  std::string version;  // pathversion and fullversion
  std::string method;   // install_method: "binary" or "source"
  // source_url: the URL with its credentials replaced (RedactURLs), or the
  // absolute path of the archive or folder.
  std::string source_url;
  std::string checksum;                      // source_checksum; none for a folder
  std::string checksum_type = "sha256";      // source_checksum_type
  std::optional<std::string> configure_params;     // JSON arrays of the
  std::optional<std::string> make_params;          // arguments each step
  std::optional<std::string> make_install_params;  // ran with
  std::string install_path;
  // env_vars: a JSON object of what the modulefile sets (ModuleEnvJson),
  // which also carries the two facts that tie the row to its files, under
  // lower-case keys no variable of a modulefile has: "modulefile" (absent
  // without one) and "manifest_sha256" (the digest of the manifest file's
  // text, so that a manifest left by another install is told apart).
  std::string env_vars;
  bool installed = true;     // is_installed
  std::string install_date;  // local time, ISO 8601
  std::string updated_date;
  std::string install_user;
  std::string notes;
  std::string created_at, updated_at;  // written by the database

  // Read from env_vars.
  std::string modulefile;
  std::string manifest_sha256;
};

// The name and version an install is recorded under: both become parts of
// paths (the default prefix, the manifest, the modulefile), so they are
// refused when they hold "/" or ".." or anything but the letters, digits
// and "._+-" that module systems take (ModulefilePath).
Error CheckRecordName(const std::string& name, const std::string& version);

// Where an install goes: `explicit_prefix` as given, else
// SOFTWARE_ROOT/NAME/VERSION (SOFTWARE_ROOT/NAME without a version).
Result<std::string> ResolvePrefix(const std::string& name, const std::string& version,
                                  const std::optional<std::string>& explicit_prefix,
                                  const std::string& software_root = kSoftwareRoot);

// The files of a record in the manifest folder.
std::string ManifestPath(const RecordPaths& paths, const std::string& name);
std::string BuildLogPath(const RecordPaths& paths, const std::string& name);
// Where a file is written before it is put in place: ".BASE.pending"
// beside it, hidden from module systems and from listings.
std::string PendingPath(const std::string& path);

// "2026-03-01T14:05:09+08:00": the local time with its offset.
std::string LocalTimestamp();

// SUDO_USER when set, else the effective user's name (its number when the
// user has no name).
std::string InstallUser();

// env_vars for the record: `env_json` (ModuleEnvJson) with the modulefile
// (when not empty) and the manifest digest in front.
std::string RecordEnvJson(const std::string& env_json, const std::string& modulefile,
                          const std::string& manifest_sha256);

// The "modulefile" and "manifest_sha256" of env_vars into `record`; a text
// that is no such object leaves both empty.
void ReadRecordEnv(InstallRecord& record);

// A JSON array of strings: ["--prefix=/opt/x","-j4"].
std::string JsonStringArray(const std::vector<std::string>& items);

}  // namespace talvex::soft
