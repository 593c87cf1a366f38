/*
 * Builds the default record, renders a record as YAML and writes the default one to disk.
 * EncodeConfig passes each text field through scalar, which picks between a bare word, a quoted
 * one and "", while numbers and booleans go out as they are.
 */
#include "config/defaults.h"

#include <fmt/format.h>

#include <cctype>

#include "util/format.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::config {

namespace {

// Expects a text that is not empty, as front() needs; scalar deals with the empty one first.
bool bareSafe(const std::string& s) {
  if (s == "true" || s == "false" || s == "null" || s == "~" || s == "yes" || s == "no") return false;
  // Deliberately broad: "1.2.3" and "2024-01-01" are quoted as well.
  if (s.find_first_not_of("0123456789+-.") == std::string::npos) return false;  // reads as a number
  if (s.front() == '-' || s.front() == '.' || s.front() == '@') return false;
  for (unsigned char c : s) {
    // A blank, ':' or '#' forces quotes, while bytes from 0x80 up pass, so UTF-8 text stays bare.
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '@' || c == '-' || c >= 0x80))
      return false;
  }
  return true;
}

// Bare where that reads back as the same text; "" for the empty text, since
// a bare empty value would read back as null.
std::string scalar(const std::string& s) {
  if (s.empty()) return "\"\"";
  if (bareSafe(s)) return s;
  return util::Quote(s);
}

}  // namespace

Config DefaultConfig() {
  Config c;
  c.DB.Type = "sqlite";
  c.DB.Path = "/var/lib/talvex";
  c.DB.Name = "talvex.db";
  // Not the value a missing key gets: loading an empty file gives port 3306, but this 0 is written
  // out and read back as 0.
  c.DB.Port = 0;
  c.DB.Verbose = false;
  c.Log.Level = "info";
  c.Log.Format = "text";
  c.Log.Output = "stdout";
  c.Log.FilePath = "/var/log/talvex/talvex.log";
  c.Cluster.Name = "default-cluster";
  c.Cluster.AdminEmail = "admin@example.com";
  c.Cluster.TimeZone = "Asia/Shanghai";
  c.Cluster.NodePrefix = "node";
  return c;
}

std::string EncodeConfig(const Config& c) {
  std::string out;
  auto field = [&](const char* key, const std::string& value) {
    out += fmt::format("    {}: {}\n", key, value);
  };
  out += "db:\n";
  field("type", scalar(c.DB.Type));
  field("path", scalar(c.DB.Path));
  field("name", scalar(c.DB.Name));
  field("user", scalar(c.DB.User));
  field("password", scalar(c.DB.Password));
  field("host", scalar(c.DB.Host));
  // Port and verbose skip scalar, which would quote the digits and the word and turn them into
  // text.
  field("port", std::to_string(c.DB.Port));
  field("socket", scalar(c.DB.Socket));
  field("verbose", c.DB.Verbose ? "true" : "false");
  out += "log:\n";
  field("level", scalar(c.Log.Level));
  field("format", scalar(c.Log.Format));
  field("output", scalar(c.Log.Output));
  field("file_path", scalar(c.Log.FilePath));
  out += "cluster:\n";
  field("name", scalar(c.Cluster.Name));
  field("admin_email", scalar(c.Cluster.AdminEmail));
  field("time_zone", scalar(c.Cluster.TimeZone));
  field("node_prefix", scalar(c.Cluster.NodePrefix));
  return out;
}

Error WriteDefaultConfig(const std::string& path) {
  // The directory has to exist before the file can be put in it; a failure here returns before
  // anything is written.
  if (Error e = util::MakeDirs(util::Dir(path), 0755)) return e;
  return util::WriteFileAtomic(path, EncodeConfig(DefaultConfig()), 0600);
}

}  // namespace talvex::config
