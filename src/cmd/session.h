// What one run hands every action: the --config path, the configuration the
// start-up check loaded, and the database handle, made and opened only when
// an action first asks for it, so a command that never touches the database
// never opens it. The start-up hook makes the session; actions get it
// through the slot of their tree (SessionSlot), never from a global.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/command.h"
#include "config/config.h"
#include "db/db.h"
#include "util/error.h"

namespace talvex::cmd {

class Session {
 public:
  // `config_file` is the --config value (empty: the search); `loaded` the
  // record the start-up check loaded, empty when loading failed.
  explicit Session(std::string config_file = {}, std::optional<config::Config> loaded = std::nullopt);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& ConfigFile() const { return config_file_; }
  const std::optional<config::Config>& Config() const { return config_; }

  // The run's database handle, made on the first call from a configuration
  // it loads for itself (the handle keeps that record's database section);
  // every later call gets the same handle, or the same error. Safe to call
  // from several threads.
  Result<db::DB*> GetDB();

  // GetDB, a failure being the fatal line "数据库初始化失败: %v", which ends
  // the process. Only while no logger exists (a unit test) does the error
  // come back instead.
  Result<db::DB*> MustGetDB();

 private:
  std::string config_file_;
  std::optional<config::Config> config_;
  std::once_flag db_once_;
  std::unique_ptr<db::DB> db_;
  Error db_error_;
};

// Where the start-up hook of one command tree leaves the session for the
// actions of that tree, and where a silent exit waits for the entry point.
// Each tree has its own, so two trees in one process share nothing.
class SessionSlot {
 public:
  // The start-up hook's: the session of this run.
  void Open(std::unique_ptr<Session> session) { session_ = std::move(session); }

  // The session of this run. A tree run without the start-up hook (a test's
  // tree without hooks) gets an empty one: no --config, nothing loaded.
  Session& Get();

  // The silent exit an action ended with, or no error.
  const Error& Exit() const { return exit_; }
  void KeepExit(Error exit) { exit_ = std::move(exit); }

 private:
  std::unique_ptr<Session> session_;
  Error exit_;
};

// The action of a command in the parser's form: runs `run` with the session
// of `slot`'s tree (`cmd` and `args` are the parser's: the selected command
// and its positional arguments). A silent exit from `run` is kept in the slot and the
// parser is told of no error, so it prints nothing; the shut-down hook
// sees it and does not run, and the entry point ends the process with it.
cli::Action WithSession(std::shared_ptr<SessionSlot> slot,
                        std::function<Error(cli::Command& cmd, const cli::Args& args, Session& session)> run);

}  // namespace talvex::cmd
