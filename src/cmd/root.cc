#include "cmd/root.h"

#include <cstdio>
#include <optional>

#include "auth/auth.h"
#include "cmd/cmdline.h"
#include "cmd/init/init.h"
#include "cmd/man_sections.h"
#include "cmd/node/node.h"
#include "cmd/session.h"
#include "cmd/soft/soft.h"
#include "cmd/subnet/subnet.h"
#include "cmd/tmpl/tmpl.h"
#include "config/config.h"
#include "db/check.h"
#include "log/logger.h"
#include "util/format.h"

#ifndef TALVEX_VERSION
#error "TALVEX_VERSION must be defined by the build"
#endif

namespace talvex::cmd {

namespace {

// What the root's hooks share with Execute: the global flags, the words
// after the program's name (for the log's record of the run) and the slot
// the actions find their session in.
struct RootState {
  RootOptions opts;
  cli::Args command_line;
  std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>();
};

// A command whose standard output can be a document for scripts names the
// flag that picks its format ("document-format") and, when it can write the
// document to a file instead, the flag that names the file
// ("document-file"). While a document in any format but the table goes to
// standard output, console lines would break it: they go to the log file
// only.
bool printsDocument(cli::Command& cmd) {
  auto format = cmd.annotations.find("document-format");
  if (format == cmd.annotations.end()) return false;
  const cli::Flag* f = cmd.LookupFlag(format->second);
  if (f == nullptr || f->string_var == nullptr || *f->string_var == "table") return false;
  auto file = cmd.annotations.find("document-file");
  if (file == cmd.annotations.end()) return true;
  const cli::Flag* to = cmd.LookupFlag(file->second);
  return to == nullptr || to->string_var == nullptr || to->string_var->empty();
}

// Runs before every command that has an action: the logger first, so that
// everything after it is logged.
void startUp(RootState& state, cli::Command& cmd) {
  const RootOptions& opts = state.opts;
  log::Init(opts.verbose);
  log::EnableColor(!opts.no_color);
  if (printsDocument(cmd)) log::DisableConsole();
  log::FileDebugf("命令行: {}", LoggedCommandLine(cmd, state.command_line));
  log::Debugf("当前命令 Annotations: {}", util::FormatMap(cmd.annotations));

  // The record the check loads is the one actions read; the database
  // handle loads its own when an action first asks for it.
  std::optional<config::Config> loaded;
  if (Error e = db::CheckDB(opts.config_file, &loaded)) log::Warnf("数据库检查失败: {}", e.message());
  state.session->Open(std::make_unique<Session>(opts.config_file, std::move(loaded)));

  auto root = cmd.annotations.find("require-root");
  if (root != cmd.annotations.end() && root->second == "true") {
    if (Error e = auth::RequireRoot()) log::Fatalf("需要 root 权限: {}", e.message());
  }
  log::Debugf("当前命令: {}", cmd.Name());
  log::Debugf("详细模式: {}", opts.verbose);
  log::Debugf("禁用颜色: {}", opts.no_color);
}

// Runs only after an action that succeeded. After a silent exit nothing of
// the run may follow, this hook included.
void shutDown(const RootState& state) {
  if (state.session->Exit()) return;
  log::Sync();
  (void)log::Close();
}

std::unique_ptr<cli::Command> newRootCmd(const std::shared_ptr<RootState>& state) {
  auto root = std::make_unique<cli::Command>("talvex", "Talvex - HPC集群一体化运维工具");
  root->version = TALVEX_VERSION;
  root->run_plain = [](cli::Command& self, const cli::Args&) { self.PrintHelp(); };
  root->persistent_pre_run = [state](cli::Command& cmd, const cli::Args&) { startUp(*state, cmd); };
  root->persistent_post_run = [state](cli::Command&, const cli::Args&) { shutDown(*state); };

  cli::FlagSet& flags = root->PersistentFlags();
  RootOptions& opts = state->opts;
  flags.String(&opts.config_file, "config", 0, "", "配置文件路径 (默认为 /etc/talvex/talvex.yaml)");
  flags.Bool(&opts.verbose, "verbose", 'v', false, "启用详细日志输出");
  flags.Bool(&opts.no_color, "no-color", 0, false, "禁用彩色输出");

  root->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  root->man_environment = {
      {"TALVEX_SECTION_KEY",
       "Overrides the configuration key KEY of section SECTION (db, log or cluster) when set and not empty, for example TALVEX_DB_TYPE or TALVEX_DB_PATH."},
      {"HOME", "Where ~/.talvex.yaml is looked for."},
      {"NO_COLOR", "When set and not empty, console lines carry no colour (as with --no-color)."},
      {"TERM", "When it is dumb, console lines carry no colour; they carry none either when standard output is not a terminal."},
  };

  // A run builds only the group it reaches.
  const std::shared_ptr<SessionSlot>& s = state->session;
  root->AddLazyCommand({init::kInitUse, init::kInitShort, [s] { return init::NewInitCmd(s); }});
  root->AddLazyCommand({soft::kSoftUse, soft::kSoftShort, [s] { return soft::NewSoftCmd(s); }});
  root->AddLazyCommand({tmpl::kTmplUse, tmpl::kTmplShort, [s] { return tmpl::NewTmplCmd(s); }});
  root->AddLazyCommand({node::kNodeUse, node::kNodeShort, [s] { return node::NewNodeCmd(s); }});
  root->AddLazyCommand({subnet::kSubnetUse, subnet::kSubnetShort, [s] { return subnet::NewSubnetCmd(s); }});
  return root;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCmd() { return newRootCmd(std::make_shared<RootState>()); }

Error Execute(int argc, char** argv) {
  auto state = std::make_shared<RootState>();
  state->command_line.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto root = newRootCmd(state);
  Error err = root->Execute(state->command_line);
  // The parser has shown the error on the console; the log file records it
  // too, or a failed run would end there at its last info line. A refusal
  // before the start-up hook finds no logger and stays out of the log.
  if (err) log::FileErrorf("命令执行失败: {}", err.message());
  if (!err) err = state->session->Exit();
  return err;
}

int Main(int argc, char** argv) {
  const Error err = Execute(argc, argv);
  std::fflush(stdout);
  if (!err) return 0;
  return err.exit_status().value_or(1);
}

}  // namespace talvex::cmd
