#include "db/check.h"

#include <errno.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "db/db_type.h"
#include "log/logger.h"
#include "util/strings.h"

namespace talvex::db {

Error CheckDB(const std::string& config_file, std::optional<config::Config>* loaded) {
  auto cfg = config::LoadConfig(config_file);
  if (!cfg) {
    log::Warnf("加载配置失败: {}", cfg.error().message());
    return {};
  }
  const config::DBConfig& d = cfg->DB;
  const std::string type = util::AsciiLower(d.Type);

  // The password and the port are never shown.
  log::Debugf("数据库类型: {}", type);
  log::Debugf("数据库名称: {}", d.Name);
  log::Debugf("数据库路径: {}", d.Path);
  log::Debugf("数据库用户: {}", d.User);
  log::Debugf("数据库主机: {}", d.Host);
  log::Debugf("数据库套接字: {}", d.Socket);
  log::Debugf("数据库详细日志: {}", d.Verbose);

  const std::optional<DBType> engine = ParseDBType(d.Type);
  if (!engine) {
    log::Fatalf("不支持的数据库类型: {}(仅支持 sqlite、sqlite3、mysql)", type);
  }
  // MariaDB gets no check here. Its analogue of the missing folder (can the
  // server be reached, does it hold the schema?) would cost every command a
  // connection, most of them never touching the database; the first command
  // that does connects anyway and says what is wrong ("数据库连接失败: ...",
  // "数据库不存在: ..., 请先初始化.").
  if (engine == DBType::SQLite) {
    struct stat st;
    if (stat(d.Path.c_str(), &st) != 0 && errno == ENOENT) {
      log::Warnf("SQLite 数据库路径 {} 不存在", d.Path);
      log::Warn("必须先执行 'talvex init database' 初始化数据库");
    }
  }
  if (loaded) *loaded = std::move(*cfg);
  return {};
}

}  // namespace talvex::db
