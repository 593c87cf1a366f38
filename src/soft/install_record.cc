/*
 * Works out what is recorded about an install: it checks names, derives the prefix and the paths
 * of the manifest, log and pending files, and turns record fields into JSON and back.
 * RecordEnvJson puts two fields of its own at the front of an existing JSON object, and
 * ReadRecordEnv gets them out again with EnvReader. ResolvePrefix checks the name and version
 * before it builds a path from them; ManifestPath and BuildLogPath take the name as given.
 */
#include "soft/install_record.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "soft/modulefile.h"
#include "soft/pathtext.h"
#include "util/path.h"
#include "util/format.h"
#include "util/user.h"

namespace talvex::soft {

namespace {

// Reads the flat objects RecordEnvJson writes: string values and arrays of
// strings. Only as much JSON as that needs.
class EnvReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit EnvReader(std::string_view text) : s_(text) {}

  // The outputs may already be set when a later part fails, so they count only after true. Other
  // keys are parsed and dropped, and of a repeated key the last value wins.
  bool Read(std::string& modulefile, std::string& digest) {
    if (!eat('{')) return false;
    if (eat('}')) return atEnd();
    do {
      std::string key;
      if (!string(key) || !eat(':')) return false;
      if (peek() == '[') {
        ++i_;
        if (!eat(']')) {
          do {
            std::string ignored;
            if (!string(ignored)) return false;
          } while (eat(','));
          if (!eat(']')) return false;
        }
      } else {
        std::string value;
        if (!string(value)) return false;
        if (key == "modulefile") modulefile = value;
        if (key == "manifest_sha256") digest = value;
      }
    } while (eat(','));
    return eat('}') && atEnd();
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }
  // Skips blanks first, so they may stand before any token. '\0' marks the end of the text, and
  // eat is not asked for it.
  char peek() {
    space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool atEnd() {
    space();
    return i_ == s_.size();
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Appends to `out`, so callers pass an empty string. Past the opening quote it reads s_
  // directly, because blanks are data there; bytes from 0x80 up are copied as they are, which
  // keeps UTF-8 intact.
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex(s_[i_++]);
            if (h < 0) return false;
            v = v * 16 + static_cast<unsigned>(h);
          }
          // Only the control bytes are written escaped.
          if (v >= 0x80) return false;
          out.push_back(static_cast<char>(v));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Error CheckRecordName(const std::string& name, const std::string& version) {
  for (const std::string* part : {&name, &version}) {
    // ".." is refused anywhere in the text, so "1..2" fails as well.
    if (part->find('/') != std::string::npos || part->find("..") != std::string::npos)
      return Errorf("{}不能含有 / 或 .. (会成为路径): {}", part == &name ? "软件名" : "版本号",
                    EscapePath(*part));
  }
  // The module systems' rules are the strictest any of the paths needs.
  Result<std::string> path = ModulefilePath("/", name, version);
  // Only the check matters here; the path itself is dropped.
  if (!path) return path.error();
  return {};
}

Result<std::string> ResolvePrefix(const std::string& name, const std::string& version,
                                  const std::optional<std::string>& explicit_prefix,
                                  const std::string& software_root) {
  if (Error e = CheckRecordName(name, version)) return e;
  if (explicit_prefix) {
    // A prefix given as empty is an error, while one not given falls back to the default below.
    if (explicit_prefix->empty()) return Error("未指定安装路径 (--prefix)");
    return *explicit_prefix;
  }
  // Root "/opt", name "hello" and version "2.12" give "/opt/hello/2.12"; without a version it is
  // "/opt/hello".
  std::string prefix = util::Join(software_root, name);
  if (!version.empty()) prefix = util::Join(prefix, version);
  return prefix;
}

std::string ManifestPath(const RecordPaths& paths, const std::string& name) {
  return util::Join(paths.manifest_dir, name + ".manifest");
}

std::string BuildLogPath(const RecordPaths& paths, const std::string& name) {
  return util::Join(paths.manifest_dir, name + ".log");
}

// "/m/a.manifest" becomes "/m/.a.manifest.pending", a hidden name in the same folder.
std::string PendingPath(const std::string& path) {
  return util::Join(util::Dir(path), "." + util::Base(path) + ".pending");
}

std::string LocalTimestamp() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  const long off = local.tm_gmtoff;
  // The sign is split off because / and % would carry it into both parts: -12600 seconds become
  // "-03:30".
  const long abs_off = off < 0 ? -off : off;
  char zone[32];
  snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', abs_off / 3600,
           (abs_off % 3600) / 60);
  return std::string(buf) + zone;
}

std::string InstallUser() {
  // The administrator behind sudo, not "root".
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) return sudo;
  // Also reached when SUDO_USER is set but empty.
  return util::UserName(geteuid());
}

std::string RecordEnvJson(const std::string& env_json, const std::string& modulefile,
                          const std::string& manifest_sha256) {
  std::string out = "{";
  if (!modulefile.empty()) {
    util::AppendJSONString(out, "modulefile");
    out.push_back(':');
    util::AppendJSONString(out, modulefile);
    out.push_back(',');
  }
  util::AppendJSONString(out, "manifest_sha256");
  out.push_back(':');
  util::AppendJSONString(out, manifest_sha256);
  // `rest` is the given object without its opening brace, so it closes the one begun in `out`:
  // {"a":"b"} adds ,"a":"b"} after the digest. "{}" and text shorter than two characters leave
  // just "}", which takes no comma. The text is not checked, so it must already be a compact JSON
  // object.
  const std::string_view rest =
      env_json.size() >= 2 ? std::string_view(env_json).substr(1) : std::string_view("}");
  if (rest != "}") out.push_back(',');
  out += rest;
  return out;
}

void ReadRecordEnv(InstallRecord& record) {
  std::string modulefile, digest;
  // Text that does not parse leaves the record as it was, and the locals keep half-read values out
  // of it. Text that parses but lacks a key empties that field.
  if (!EnvReader(record.env_vars).Read(modulefile, digest)) return;
  record.modulefile = modulefile;
  record.manifest_sha256 = digest;
}

std::string JsonStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    util::AppendJSONString(out, items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace talvex::soft
