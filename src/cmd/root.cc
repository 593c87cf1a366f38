#include "cmd/root.h"

#include <cstdio>

#include "auth/auth.h"
#include "cmd/cmdline.h"
#include "cmd/init/init.h"
#include "cmd/soft/soft.h"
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

// The global flags, written once by the parser.
std::string cfgFile;
bool verbose = false;
bool noColor = false;

// The words after the program's name, for the log's record of the run.
cli::Args& commandLine() {
  static cli::Args args;
  return args;
}

// Runs before every command that has an action: the logger first, so that
// everything after it is logged.
void startUp(cli::Command& cmd, const cli::Args&) {
  log::Init(verbose);
  log::EnableColor(!noColor);
  log::FileDebugf("命令行: {}", LoggedCommandLine(cmd, commandLine()));
  log::Debugf("当前命令 Annotations: {}", util::FormatMap(cmd.annotations));

  // Every load in this run reads the file named by --config, when given.
  config::SetConfigFile(cfgFile);
  if (Error e = db::CheckDB()) log::Warnf("数据库检查失败: {}", e.message());

  auto root = cmd.annotations.find("require-root");
  if (root != cmd.annotations.end() && root->second == "true") {
    if (Error e = auth::RequireRoot()) log::Fatalf("需要 root 权限: {}", e.message());
  }
  log::Debugf("当前命令: {}", cmd.Name());
  log::Debugf("详细模式: {}", verbose);
  log::Debugf("禁用颜色: {}", noColor);
}

// Runs only after an action that succeeded.
void shutDown(cli::Command&, const cli::Args&) {
  log::Sync();
  (void)log::Close();
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCmd() {
  auto root = std::make_unique<cli::Command>("talvex", "Talvex - HPC集群一体化运维工具");
  root->version = TALVEX_VERSION;
  root->run_plain = [](cli::Command& self, const cli::Args&) { self.PrintHelp(); };
  root->persistent_pre_run = startUp;
  root->persistent_post_run = shutDown;

  cli::FlagSet& flags = root->PersistentFlags();
  flags.String(&cfgFile, "config", 0, "", "配置文件路径 (默认为 /etc/talvex/talvex.yaml)");
  flags.Bool(&verbose, "verbose", 'v', false, "启用详细日志输出");
  flags.Bool(&noColor, "no-color", 0, false, "禁用彩色输出");

  root->AddCommand(init::NewCmd());
  root->AddCommand(soft::NewCmd());
  root->AddCommand(tmpl::NewCmd());
  return root;
}

Error Execute(int argc, char** argv) {
  auto root = NewRootCmd();
  cli::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  commandLine() = args;
  Error err = root->Execute(args);
  // The parser has shown the error on the console; the log file records it
  // too, or a failed run would end there at its last info line. A refusal
  // before the start-up hook finds no logger and stays out of the log.
  if (err) log::FileErrorf("命令执行失败: {}", err.message());
  return err;
}

int Main(int argc, char** argv) {
  const Error err = Execute(argc, argv);
  std::fflush(stdout);
  return err ? 1 : 0;
}

}  // namespace talvex::cmd
