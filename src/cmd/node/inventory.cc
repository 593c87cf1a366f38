#include "cmd/node/inventory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "db/db.h"
#include "db/db_type.h"
#include "hostlist/expand.h"
#include "util/fs.h"

namespace talvex::cmd::inventory_cmd {

Result<db::Connection*> OpenInventory(Session& session) {
  Result<db::DB*> handle = session.MustGetDB();
  if (!handle) return handle.error();
  db::DB& db = **handle;
  const config::DBConfig& cfg = db.Settings();
  if (db::ParseDBType(cfg.Type) == db::DBType::MySQL) {
    // A server holds no file of ours: the schema is what may be missing.
    if (Error e = db.Connect(false)) {
      if (db.SchemaMissing()) {
        return Errorf("数据库不存在: {}, 必须先执行 'talvex init database' 初始化数据库", cfg.Name);
      }
      return e;
    }
    return db.connection();
  }
  struct stat st;
  const std::string path = db.FilePath();
  if (db.engine() == nullptr && stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Errorf("数据库文件不存在: {}, 必须先执行 'talvex init database' 初始化数据库", path);
  }
  if (Error e = db.Connect(false)) {
    // SQLite says only that it could not open the file; the operator can
    // act on the reason.
    if (access(path.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES)) {
      return Wrapf(e, "数据库为只读: {} ({})", path);
    }
    return e;
  }
  // Without this the last connection to close removes both side files,
  // and a reader who cannot create them again cannot read at all.
  db.KeepSideFiles();
  db::Connection* conn = db.connection();
  if (conn == nullptr) return Errorf("数据库未连接: {}", path);
  return conn;
}

void CloseInventory(Session& session) {
  Result<db::DB*> handle = session.GetDB();
  if (handle) (void)(*handle)->Close();
}

Result<std::vector<std::string>> ExpandRange(std::string_view range) {
  hostlist::Expansion ex = hostlist::Expand(range);
  if (!ex.ok()) return Error(ex.error->Message());
  return std::move(ex.names);
}

Result<std::vector<std::string>> ExpandOptionalRange(std::string_view range) {
  if (range.empty()) return std::vector<std::string>();
  return ExpandRange(range);
}

Result<std::pair<std::string, std::string>> ParseAttribute(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return Errorf("属性格式错误: '{}' (应为 KEY=VALUE)", text);
  if (eq == 0) return Errorf("属性名为空: '{}' (应为 KEY=VALUE)", text);
  return std::pair<std::string, std::string>(text.substr(0, eq), text.substr(eq + 1));
}

Result<std::vector<std::pair<std::string, std::string>>> ParseAttributes(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, std::string>> attrs;
  for (const std::string& a : texts) {
    Result<std::pair<std::string, std::string>> kv = ParseAttribute(a);
    if (!kv) return kv.error();
    attrs.push_back(std::move(*kv));
  }
  return attrs;
}

Error WriteOut(std::FILE* out, std::string_view text) { return util::WriteStream(out, text, "标准输出"); }

}  // namespace talvex::cmd::inventory_cmd
