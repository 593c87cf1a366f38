#include "db/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/confirm.h"
#include "db/damaged.h"
#include "db/db_type.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "log/logger.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::db {

namespace {

// SQLite's message for the last failure on `engine`, with the operating
// system's reason where SQLite recorded one ("unable to open database file:
// permission denied").
Error sqliteError(sqlite3* engine, int rc) {
  std::string text = engine ? sqlite3_errmsg(engine) : sqlite3_errstr(rc);
  if (engine && sqlite3_system_errno(engine) != 0) {
    text += ": " + util::ErrnoText(sqlite3_system_errno(engine));
  }
  return Error(std::move(text));
}

// Runs every statement of `sql` in turn, stopping at the first that fails.
Error exec(sqlite3* engine, const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(engine, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error err(msg ? std::string(msg) : std::string(sqlite3_errstr(rc)));
  sqlite3_free(msg);
  return err;
}

Error verifyTablesCreated(Connection& conn) {
  log::Info("开始测试数据库是否存在");
  static constexpr char kQuery[] =
      "\n\t\tselect name from sqlite_master\n"
      "\t\twhere type='table' and name not like 'sqlite_%'\n\t";
  DBResult<std::unique_ptr<Statement>> stmt = conn.Prepare(kQuery);
  if (!stmt) return Wrapf(stmt.error(), "查询数据库表失败: {}");
  std::vector<std::string> names;
  for (;;) {
    DBResult<bool> row = (*stmt)->Step();
    if (!row) return row.error();
    if (!*row) break;
    names.push_back((*stmt)->ColumnText(0));
  }
  log::Infof("数据库表: {}", util::FormatList(names));
  return {};
}

// Runs the scripts inside `tx` and commits it; the listing follows the
// commit so that it shows what the file now holds.
Error createTables(sqlite3* engine, Connection& conn, Transaction& tx) {
  for (std::string_view script : SchemaScripts()) {
    log::Debugf("执行: {}", script);
    if (Error e = exec(engine, std::string(script))) return Wrapf(e, "数据表创建失败: {}");
  }
  if (Error e = tx.Commit()) return Wrapf(e, "数据表创建失败: {}");
  log::Info("数据库表创建成功");
  return verifyTablesCreated(conn);
}

Error dropTables(sqlite3* engine) {
  for (std::string_view name : DropTableOrder) {
    if (Error e = exec(engine, fmt::format("DROP TABLE IF EXISTS `{}`", name))) return e;
  }
  return {};
}

Error dropTriggers(sqlite3* engine) {
  for (std::string_view name : DropTriggerStatements) {
    if (Error e = exec(engine, fmt::format("DROP TRIGGER IF EXISTS `{}`", name))) return e;
  }
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

DB::~DB() { (void)Close(); }

std::string DB::FilePath() const { return util::Join(config_.Path, config_.Name); }

bool DB::isMySQL() const { return ParseDBType(config_.Type) == DBType::MySQL; }

Error DB::Connect(bool allowCreate) {
  if (engine_ || mysql_) return {};
  const std::optional<DBType> type = ParseDBType(config_.Type);
  if (!type) return Errorf("不支持的数据库类型: {}(仅支持 sqlite、sqlite3、mysql)", config_.Type);
  if (*type == DBType::MySQL) return connectMySQL(allowCreate);
  return connectSQLite(allowCreate);
}

Error DB::connectSQLite(bool allowCreate) {
  const std::string path = FilePath();
  if (!allowCreate && !fileExists(path)) return Errorf("数据库文件不存在: {}, 请先初始化.", path);
  if (Error e = util::MakeDirs(config_.Path, 0755)) return Wrapf(e, "创建数据库目录失败: {}");

  sqlite3* engine = nullptr;
  // The connection is only ever used by one thread at a time, so it need
  // not lock itself on every call (three times for each text read).
  const int rc =
      sqlite3_open_v2(path.c_str(), &engine,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (!engine) return Wrapf(sqliteError(nullptr, rc), "数据库打开失败: {}");
  Error err;
  if (rc != SQLITE_OK) {
    err = sqliteError(engine, rc);
  } else {
    // The busy timeout comes first so that switching the journal mode also
    // waits for another process's lock. The journal mode cannot change
    // inside a transaction, so it is settled here, before any.
    sqlite3_busy_timeout(engine, 5000);
    err = exec(engine,
               "PRAGMA foreign_keys = ON;"
               "PRAGMA journal_mode = WAL;"
               "PRAGMA locking_mode = NORMAL;"
               "PRAGMA synchronous = NORMAL;");
  }
  if (err) {
    damaged_ = IsDamagedCode(sqlite3_errcode(engine));
    sqlite3_close(engine);
    return Wrapf(err, "数据库连接失败: {}");
  }
  engine_ = engine;
  return {};
}

Error DB::createSchema() {
  if (Error e = Connect(true)) return e;
  Connection& conn = *connection();
  Transaction tx(conn);
  if (Error e = tx.Begin(TransactionMode::kImmediate)) return Wrapf(e, "数据表创建失败: {}");
  return createTables(engine_, conn, tx);
}

Error DB::InitSchema(bool force) {
  // Any other type goes the SQLite way, whose Connect refuses it once the
  // file has been looked for.
  if (isMySQL()) return initMySQLSchema(force);
  return initSQLiteSchema(force);
}

Error DB::initSQLiteSchema(bool force) {
  const std::string path = FilePath();
  if (!fileExists(path)) {
    log::Infof("数据库文件不存在，将创建: {}", path);
    return createSchema();
  }
  if (!force) {
    log::Warnf("数据库文件已存在: {}", path);
    log::Warn("如果需要强制重新初始化，请添加 --force 参数");
    log::Warn("数据库已存在、退出初始化操作.");
    // The warnings are the whole answer: no "Error:" line, and nothing of
    // the run may follow, neither the command's success line nor the
    // shut-down hook.
    return Error::SilentExit(1);
  }

  log::Warn("警告：强制重新初始化将清空数据库中的所有数据！");
  if (!ConfirmWithRetry("是否继续？", 3, confirm_fd_)) return Errorf("用户取消操作");
  Error err = recreateSchema();
  if (!err || !damaged_) return err;
  return replaceDamagedFile(err);
}

Error DB::recreateSchema() {
  damaged_ = false;
  if (Error e = Connect(true)) return e;
  // The drops and the creations stand or fall together: a drop that fails
  // (a table of the administrator's still refers to `nodes`) or a script
  // that fails leaves the old schema and its rows in place.
  Connection& conn = *connection();
  Transaction tx(conn);
  Error err = [&]() -> Error {
    if (Error e = tx.Begin(TransactionMode::kImmediate)) return e;
    if (Error e = dropTables(engine_)) return e;
    if (Error e = dropTriggers(engine_)) return e;
    log::Info("已清空现有--数据库触发器");
    return createTables(engine_, conn, tx);
  }();
  // Read before the rollback, which sets the connection's code anew.
  if (err) damaged_ = IsDamagedCode(sqlite3_errcode(engine_));
  return err;
}

// The operator has agreed to lose the data, and a file SQLite cannot read
// holds none it could keep; its bytes are kept all the same, beside it.
Error DB::replaceDamagedFile(const Error& cause) {
  // SQLite's own words, without the step that met them.
  const Error* reason = &cause;
  while (reason->cause()) reason = reason->cause();
  // Nothing may hold the file while it is moved.
  if (Close()) return cause;
  const std::string path = FilePath();
  Result<std::string> moved = MoveDamagedAside(path, DamagedStamp(std::time(nullptr)));
  if (!moved) {
    return Errorf("数据库文件已损坏 ({}), 无法移走: {}", reason->message(), moved.error().message());
  }
  log::Warnf("数据库文件已损坏 ({}), 已移至: {}", reason->message(), *moved);
  log::Infof("将创建新的数据库文件: {}", path);
  return createSchema();
}

void DB::KeepSideFiles() {
  if (engine_ == nullptr) return;
  int persist = 1;
  sqlite3_file_control(engine_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  sqlite3_exec(engine_, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
}

Error DB::Close() {
  mysql_.reset();
  if (!engine_) return {};
  const int rc = sqlite3_close(engine_);
  if (rc != SQLITE_OK) return sqliteError(engine_, rc);
  engine_ = nullptr;
  return {};
}

Connection* DB::connection() {
  if (mysql_) return mysql_.get();
  if (!engine_) return nullptr;
  // A wrapper that borrows the handle; made again should the handle change.
  if (!conn_ || conn_->handle() != engine_) conn_ = std::make_unique<SQLiteConnection>(engine_);
  return conn_.get();
}

}  // namespace talvex::db
