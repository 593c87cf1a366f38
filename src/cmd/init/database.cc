/*
 * Creates the cluster database's schema on the handle the session supplies, and builds the command
 * for it. The action checks for root, obtains the handle, runs InitSchema with the force flag and
 * closes the handle before it reports the outcome. Errors are returned unwrapped, so a silent exit
 * keeps its status on the way to the caller.
 */
#include "cmd/init/database.h"

#include <memory>

#include "auth/auth.h"
#include "cmd/init/init.h"
#include "cmd/man_sections.h"
#include "db/db.h"
#include "log/logger.h"

namespace talvex::cmd::init {

Error runDatabase(const DatabaseOptions& opts, Session& session) {
  if (Error e = auth::RequireRoot()) return e;
  log::Info("初始化数据库...");
  Result<db::DB*> handle = session.MustGetDB();
  if (!handle) return handle.error();
  // Held rather than returned at once, so that the handle is closed after a failure as well as
  // after a success.
  Error err = (*handle)->InitSchema(opts.force);
  // Closing folds the write-ahead log into the database file, so the one
  // file holds the schema; a failed close loses nothing that was committed.
  (void)(*handle)->Close();
  if (err) return err;
  log::Info("数据库初始化完成");
  return {};
}

std::unique_ptr<cli::Command> NewDatabaseCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "database", "初始化数据库",
      "初始化SQLite数据库,创建所有表结构和默认数据。\n"
      "    \n"
      "示例:\n"
      "  talvex init database        # 初始化数据库\n"
      "  talvex init database --force # 强制重新初始化");
  cmd->annotations["skip-db-check"] = "true";
  // The flag writes through a pointer into this object, and the lambda's copy of the shared
  // pointer keeps it alive until the action runs.
  auto opts = std::make_shared<DatabaseOptions>();
  cmd->Flags().Bool(&opts->force, "force", 'f', false, "强制重新初始化");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args&, Session& s) {
    return runDatabase(*opts, s);
  });

  // The database entry is written out here instead of taken from DatabaseFileEntry, since this
  // command creates or replaces the file.
  cmd->man_files = Concat(ConfigSearchFiles(), {
      LogFileEntry(),
      {"/var/lib/talvex/talvex.db",
       "The cluster database (SQLite), created with all its tables; with --force it is dropped and created again after a confirmation, or, when SQLite finds it is no database or damaged, moved aside with its side files as NAME.damaged-YYYYMMDD-HHMMSS and created afresh. Its folder, created when missing, and name are the db.path and db.name settings."},
  });
  return cmd;
}

}  // namespace talvex::cmd::init
