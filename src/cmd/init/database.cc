#include <memory>

#include "auth/auth.h"
#include "cmd/init/init.h"
#include "db/db.h"
#include "log/logger.h"

namespace talvex::cmd::init {

namespace {

Error runDatabase(bool force) {
  if (Error e = auth::RequireRoot()) return e;
  log::Info("初始化数据库...");
  db::DB& handle = db::MustGetDB();
  Error err = handle.InitSchema(force);
  // Closing folds the write-ahead log into the database file, so the one
  // file holds the schema; a failed close loses nothing that was committed.
  (void)handle.Close();
  if (err) return err;
  log::Info("数据库初始化完成");
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewDatabaseCmd() {
  auto cmd = std::make_unique<cli::Command>(
      "database", "初始化数据库",
      "初始化SQLite数据库,创建所有表结构和默认数据。\n"
      "    \n"
      "示例:\n"
      "  talvex init database        # 初始化数据库\n"
      "  talvex init database --force # 强制重新初始化");
  cmd->annotations["skip-db-check"] = "true";
  auto force = std::make_shared<bool>(false);
  cmd->Flags().Bool(force.get(), "force", 'f', false, "强制重新初始化");
  cmd->run = [force](cli::Command&, const cli::Args&) { return runDatabase(*force); };
  return cmd;
}

}  // namespace talvex::cmd::init
