#include "config/config.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "config/decode.h"
#include "log/logger.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/strings.h"
#include "yaml/yaml.h"
#include "util/user.h"

namespace talvex::config {

namespace {

constexpr size_t kMaxConfigSize = 16 << 20;

// Keys are matched without regard to letter case: lower-case every mapping
// key. Where two keys differ only in case, the later one wins.
void lowerKeys(yaml::Node* n) {
  for (auto& item : n->items) lowerKeys(&item);
  if (!n->IsMapping()) return;
  std::vector<std::pair<std::string, yaml::Node>> pairs;
  for (auto& [k, v] : n->pairs) {
    lowerKeys(&v);
    std::string key = util::AsciiLower(k);
    auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
    if (same != pairs.end()) pairs.erase(same);
    pairs.emplace_back(std::move(key), std::move(v));
  }
  n->pairs = std::move(pairs);
}

enum class Type { Text, Int, Bool };

// One field of the record: its dotted key, type, default and where it lands.
struct Field {
  const char* section;
  const char* key;
  Type type;
  std::optional<std::string> default_text;  // only the database section has defaults
  std::function<void(Config&, const std::string&)> set_text = nullptr;
  std::function<void(Config&, int64_t)> set_int = nullptr;
  std::function<void(Config&, bool)> set_bool = nullptr;
};

#define TEXT(sec, key, member, def) \
  Field{sec, key, Type::Text, def, [](Config& c, const std::string& v) { c.member = v; }}

const std::vector<Field>& allFields() {
  static const std::vector<Field> fields = {
      TEXT("db", "type", DB.Type, "sqlite"),
      TEXT("db", "path", DB.Path, "/var/lib/talvex"),
      TEXT("db", "name", DB.Name, "talvex.db"),
      TEXT("db", "user", DB.User, ""),
      TEXT("db", "password", DB.Password, ""),
      TEXT("db", "host", DB.Host, "localhost"),
      Field{"db", "port", Type::Int, "3306", nullptr, [](Config& c, int64_t v) { c.DB.Port = v; }},
      TEXT("db", "socket", DB.Socket, "/var/lib/talvex/mysql/mysqld.sock"),
      Field{"db", "verbose", Type::Bool, "false", nullptr, nullptr,
            [](Config& c, bool v) { c.DB.Verbose = v; }},
      TEXT("log", "level", Log.Level, std::nullopt),
      TEXT("log", "format", Log.Format, std::nullopt),
      TEXT("log", "output", Log.Output, std::nullopt),
      TEXT("log", "file_path", Log.FilePath, std::nullopt),
      TEXT("cluster", "name", Cluster.Name, std::nullopt),
      TEXT("cluster", "admin_email", Cluster.AdminEmail, std::nullopt),
      TEXT("cluster", "time_zone", Cluster.TimeZone, std::nullopt),
      TEXT("cluster", "node_prefix", Cluster.NodePrefix, std::nullopt),
  };
  return fields;
}

#undef TEXT

// TALVEX_DB_PATH for db.path; an empty variable counts as unset.
std::optional<std::string> envValue(const Field& f) {
  const std::string name = "TALVEX_" + util::AsciiUpper(std::string(f.section) + "_" + f.key);
  const char* v = getenv(name.c_str());
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

const char* typeName(Type t) {
  switch (t) {
    case Type::Text: return "string";
    case Type::Int: return "int64";
    case Type::Bool: return "bool";
  }
  return "";
}

// Why root does not read this file, or empty. Root must not be steered by a
// file that someone else wrote or may still write: the working directory or
// HOME may belong to another user. Device nodes are exempt: only root can
// make one, and their mode says who may use the device (/dev/null is 0666),
// not who wrote a configuration.
std::string unsafeForRoot(const struct stat& st) {
  if (geteuid() != 0 || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {};
  if (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  const std::string owner = util::UserName(st.st_uid);
  return fmt::format("属主为 {}、权限为 {:04o}，以 root 运行时只读取属于 root 且组和其他用户不可写的配置文件",
                     owner, st.st_mode & 07777);
}

// A FIFO or a socket is refused before it is opened (a FIFO with an idle
// writer would hold every command); a directory gets the error reading it
// would give. Devices are read as files are, within the size limit.
Error kindRefusal(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return util::SysError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode))
    return Errorf("{} 不是普通文件", path);
  return {};
}

// The search warns once per file, although every run loads twice.
void warnSkipped(const std::string& path, const std::string& why) {
  static std::set<std::string> warned;
  if (warned.insert(path).second) log::Warnf("忽略配置文件 {}: {}", path, why);
}

struct Chosen {
  std::string path;
  struct stat st;
};

// The candidate to read: `named` (the --config file), or the first of the
// three places whose status can be had and that root may trust.
Result<std::optional<Chosen>> chooseFile(const std::string& named) {
  Chosen c;
  if (!named.empty()) {
    c.path = named;
    if (stat(c.path.c_str(), &c.st) != 0) return util::SysError("open", c.path, errno);
    // A file named on the command line is not silently replaced by the
    // defaults: the administrator learns why it was not read.
    if (std::string why = unsafeForRoot(c.st); !why.empty()) return Error(why);
    return std::optional<Chosen>(std::move(c));
  }
  const char* home = getenv("HOME");
  const std::string candidates[] = {
      "./talvex.yaml",
      util::Join(home ? home : "", ".talvex.yaml"),
      util::Join(kSystemConfigDir, "talvex.yaml"),
  };
  for (const auto& path : candidates) {
    if (stat(path.c_str(), &c.st) != 0) continue;
    if (std::string why = unsafeForRoot(c.st); !why.empty()) {
      warnSkipped(path, why);
      continue;
    }
    c.path = path;
    return std::optional<Chosen>(std::move(c));
  }
  return std::optional<Chosen>();
}

// The whole file. The checks made on its status are made again on what was
// opened, so a file swapped in between is not read either.
Result<std::string> readChosen(const Chosen& c) {
  if (Error e = kindRefusal(c.path, c.st)) return e;
  const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return util::SysError("open", c.path, errno);
  struct stat st;
  Error refused;
  if (fstat(fd, &st) != 0) {
    refused = util::SysError("stat", c.path, errno);
  } else if (Error e = kindRefusal(c.path, st)) {
    refused = e;
  } else if (std::string why = unsafeForRoot(st); !why.empty()) {
    refused = Error(why);
  }
  if (refused) {
    close(fd);
    return refused;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A configuration file is a few hundred bytes; this only stops a device
  // such as /dev/zero named by mistake from filling the memory.
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || data.size() + static_cast<size_t>(n) > kMaxConfigSize) {
      const int err = n < 0 ? errno : EFBIG;
      close(fd);
      return util::SysError("read", c.path, err);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// The file's top level, or a Null node when no file is used.
Result<yaml::Node> parseChosenFile(const std::string& named) {
  auto chosen = chooseFile(named);
  if (!chosen) return Wrapf(chosen.error(), "加载配置文件 {} 失败: {}", named);
  if (!*chosen) return yaml::Node{};
  const std::string& path = (*chosen)->path;
  auto wrap = [&](const Error& cause) { return Wrapf(cause, "加载配置文件 {} 失败: {}", path); };
  auto data = readChosen(**chosen);
  if (!data) return wrap(data.error());
  auto root = yaml::Parse(*data);
  if (!root) return wrap(Wrapf(root.error(), "While parsing config: {}"));
  if (!root->IsNull() && !root->IsMapping())
    return wrap(Error("While parsing config: the top level is not a mapping"));
  lowerKeys(&*root);
  return root;
}

}  // namespace

Result<Config> LoadConfig(const std::string& file) {
  auto root = parseChosenFile(file);
  if (!root) return root.error();

  Config cfg;
  std::vector<std::string> failures;
  auto fail = [&](const Field& f, const std::string& why) {
    failures.push_back(fmt::format("'{}.{}' 无法解码为 {}: {}", f.section, f.key, typeName(f.type), why));
  };

  // A section that is present must be a mapping (or null).
  for (const char* section : {"db", "log", "cluster"}) {
    const yaml::Node* s = root->Find(section);
    if (s && !s->IsNull() && !s->IsMapping())
      failures.push_back(fmt::format("'{}' 应为映射", section));
  }

  for (const Field& f : allFields()) {
    const yaml::Node* section = root->Find(f.section);
    const yaml::Node* in_file = section && section->IsMapping() ? section->Find(f.key) : nullptr;
    // A variable counts only for a key with a default or one the file holds.
    std::optional<std::string> env;
    if (f.default_text || in_file) env = envValue(f);

    RawValue raw;
    if (env) {
      raw.text = *env;
    } else if (in_file && !in_file->IsNull()) {
      raw.from = RawValue::From::Yaml;
      raw.node = in_file;
    } else if (f.default_text) {
      raw.text = *f.default_text;
    } else {
      continue;  // no value: the field keeps its starting value
    }

    switch (f.type) {
      case Type::Text: {
        auto v = ToText(raw);
        if (v) f.set_text(cfg, *v); else fail(f, v.error().message());
        break;
      }
      case Type::Int: {
        auto v = ToInt(raw);
        if (v) f.set_int(cfg, *v); else fail(f, v.error().message());
        break;
      }
      case Type::Bool: {
        auto v = ToBool(raw);
        if (v) f.set_bool(cfg, *v); else fail(f, v.error().message());
        break;
      }
    }
  }

  if (!failures.empty()) {
    std::string all;
    for (size_t i = 0; i < failures.size(); ++i) {
      if (i) all += "; ";
      all += failures[i];
    }
    return Wrapf(Error(all), "解码配置到结构体失败: {}");
  }
  return cfg;
}

}  // namespace talvex::config
