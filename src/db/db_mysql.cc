// The MariaDB side of the database handle: one server shared by several head
// nodes, the database `Name` on it. Nothing here looks at `Path`: there is no
// file of ours to look for, create, move aside or fold a log back into.
#include <memory>
#include <string>

#include "db/confirm.h"
#include "db/db.h"
#include "db/schema_mysql.h"
#include "log/logger.h"

namespace talvex::db {

// Through the socket when one is set and the host is empty or "localhost",
// else over TCP (MySQLConnection::Open). The connection starts without a
// current database: the database may not exist yet, and a missing database
// is the initialisation's to report, not a failure to connect.
Error DB::connectMySQL(bool allowCreate) {
  MySQLOptions options;
  options.use_database = false;
  // The client's messages name the user and whether a password was used,
  // never the password itself.
  DBResult<std::unique_ptr<MySQLConnection>> conn = MySQLConnection::Open(config_, options);
  if (!conn) return Wrapf(conn.error(), "数据库连接失败: {}");
  // Another head node's run killed in the middle of a forced re-creation
  // leaves the schema without its trigger, or the old tables aside: nothing
  // may use the database before that is settled.
  if (Error e = FinishInterruptedMySQLRecreate(**conn, config_.Name)) return e;
  Result<bool> exists = MySQLSchemaExists(**conn, config_.Name);
  if (!exists) return Wrapf(exists.error(), "数据库连接失败: {}");
  if (*exists) {
    if (DBError e = (*conn)->UseDatabase(config_.Name)) return Wrapf(e, "数据库连接失败: {}");
  } else if (!allowCreate) {
    schema_missing_ = true;
    return Errorf("数据库不存在: {}, 请先初始化.", config_.Name);
  }
  mysql_ = std::move(*conn);
  return {};
}

Error DB::initMySQLSchema(bool force) {
  if (Error e = Connect(true)) return e;
  MySQLConnection& conn = *mysql_;
  const std::string& name = config_.Name;
  Result<bool> exists = MySQLSchemaExists(conn, name);
  if (!exists) return Wrapf(exists.error(), "查询数据库表失败: {}");
  if (!*exists) {
    log::Infof("数据库不存在，将创建: {}", name);
    return CreateMySQLSchema(conn, name);
  }
  if (!force) {
    log::Warnf("数据库已存在: {}", name);
    log::Warn("如果需要强制重新初始化，请添加 --force 参数");
    log::Warn("数据库已存在、退出初始化操作.");
    return Error::SilentExit(1);
  }
  log::Warn("警告：强制重新初始化将清空数据库中的所有数据！");
  if (!ConfirmWithRetry("是否继续？", 3, confirm_fd_)) return Errorf("用户取消操作");
  return RecreateMySQLSchema(conn, name);
}

}  // namespace talvex::db
