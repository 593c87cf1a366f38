/*
 * Creates the database handle on demand and carries silent exits past the parser. Actions wrapped
 * by WithSession take their Session from the slot and call GetDB or MustGetDB on it. The slot must
 * outlive the action, so the wrapper shares ownership.
 */
#include "cmd/session.h"

#include <utility>

#include "log/logger.h"

namespace talvex::cmd {

Session::Session(std::string config_file, std::optional<config::Config> loaded)
    : config_file_(std::move(config_file)), config_(std::move(loaded)) {}

Result<db::DB*> Session::GetDB() {
  // A failed load returns normally from the lambda, which still uses up the once flag: the error
  // is kept and the load is not retried.
  std::call_once(db_once_, [this] {
    // Loaded again rather than taken from the start-up check: the handle is
    // made from a record of its own, as it always was.
    Result<config::Config> cfg = config::LoadConfig(config_file_);
    if (!cfg) {
      db_error_ = Wrapf(cfg.error(), "数据库配置文件加载失败: {}");
      return;
    }
    db_ = std::make_unique<db::DB>(std::move(cfg->DB));
  });
  if (db_error_) return db_error_;
  return db_.get();
}

Result<db::DB*> Session::MustGetDB() {
  Result<db::DB*> handle = GetDB();
  if (!handle) {
    log::Fatalf("数据库初始化失败: {}", handle.error().message());
    return Wrapf(handle.error(), "数据库初始化失败: {}");
  }
  return handle;
}

Session& SessionSlot::Get() {
  if (!session_) session_ = std::make_unique<Session>();
  return *session_;
}

cli::Action WithSession(std::shared_ptr<SessionSlot> slot,
                        std::function<Error(cli::Command&, const cli::Args&, Session&)> run) {
  return [slot = std::move(slot), run = std::move(run)](cli::Command& cmd, const cli::Args& args) -> Error {
    Error err = run(cmd, args, slot->Get());
    // With exit status 3, the parser sees success, Execute then fetches the kept error from the
    // slot, and Main returns 3.
    if (err && err.exit_status()) {
      slot->KeepExit(std::move(err));
      return {};
    }
    return err;
  };
}

}  // namespace talvex::cmd
