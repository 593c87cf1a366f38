/*
 * Builds the command tree that the tests and the clidemo program run, and offers helpers to run it
 * with captured output and to find a command in it. Flags write straight into the fields of a
 * DemoTree, and hooks and actions append to its events, so a caller reads the outcome from that
 * object after a run. Both work through raw pointers to it, so the DemoTree must stay alive and at
 * the same address while its root is used; the unique_ptr that hands it out keeps the address
 * fixed.
 */
#include "cli/demo_tree.h"

#include <cstdio>
#include <cstdlib>

namespace talvex::cli {

namespace {

std::string joined(const Command& cmd, const Args& args) {
  std::string s = cmd.Name();
  for (const std::string& a : args) s += " " + a;
  return s;
}

// Makes the action shared by the leaves. It reads action_error when it runs, so a test can set the
// error after the tree is built. "soft install htop" records "run:install htop": the command's own
// name and its positional arguments, without the path or the flags.
Action recorder(DemoTree* t) {
  return [t](Command& cmd, const Args& args) -> Error {
    t->events.push_back("run:" + joined(cmd, args));
    t->last_args = args;
    return t->action_error;
  };
}

}  // namespace

std::unique_ptr<DemoTree> NewDemoTree(const std::string& name) {
  auto t = std::make_unique<DemoTree>();
  DemoTree* tp = t.get();
  t->root = std::make_unique<Command>(name, "Clidemo - 集群运维演示工具");
  Command& root = *t->root;
  // Having an action makes a bare "clidemo" a real run: it records pre, run and post events and
  // prints the help in between.
  root.run_plain = [tp](Command& cmd, const Args&) {
    tp->events.push_back("run:" + cmd.Name());
    cmd.PrintHelp();
  };
  // Set on the root alone, these hooks serve the commands below it too, because the executor
  // searches upwards for one. cmd is the selected command, so the event reads "pre:install", not
  // "pre:clidemo".
  root.persistent_pre_run = [tp](Command& cmd, const Args&) { tp->events.push_back("pre:" + cmd.Name()); };
  root.persistent_post_run = [tp](Command& cmd, const Args&) { tp->events.push_back("post:" + cmd.Name()); };
  root.PersistentFlags().String(&t->config, "config", 0, "", "配置文件路径 (默认为 /etc/clidemo/clidemo.yaml)");
  root.PersistentFlags().Bool(&t->verbose, "verbose", 'v', false, "启用详细日志输出");
  root.PersistentFlags().Bool(&t->no_color, "no-color", 0, false, "禁用彩色输出");

  auto init = std::make_unique<Command>("init", "初始化集群配置", "初始化配置文件、数据库及相关服务");
  auto database = std::make_unique<Command>("database", "初始化数据库",
                                            "初始化数据库。\n\n示例:\n  clidemo init database --force   \n");
  database->annotations["skip-db-check"] = "true";
  database->Flags().Bool(&t->db_force, "force", 0, false, "强制重新初始化");
  database->run = recorder(tp);
  auto config = std::make_unique<Command>("config", "生成默认配置文件");
  config->annotations["require-root"] = "true";
  config->Flags().Bool(&t->config_force, "force", 'f', false, "强制覆盖已有配置文件");
  config->Flags().String(&t->config_path, "path", 'p', "/etc/clidemo/clidemo.yaml", "配置文件路径");
  // Has the same name and letter as the root's flag but its own variable, so "init config -v" sets
  // config_verbose and leaves verbose alone.
  config->Flags().Bool(&t->config_verbose, "verbose", 'v', false, "显示详细日志");
  config->run = recorder(tp);
  init->AddCommand(std::move(database));
  init->AddCommand(std::move(config));

  auto soft = std::make_unique<Command>("soft", "软件包管理", "安装、卸载、编译软件");
  auto install = std::make_unique<Command>("install <software>", "安装软件", "安装指定的软件包。\n\n示例:\n  clidemo soft install htop --type rpm");
  install->exact_args = 1;
  FlagSet& f = install->Flags();
  // Completion offers these choices in the order given here, not sorted; the tests rely on that.
  f.String(&t->type, "type", 't', "", "安装类型: source/binary/rpm/deb")->value_choices = {
      "source", "binary", "rpm", "deb"};
  f.String(&t->src_path, "src-path", 's', "", "源码路径或URL");
  f.String(&t->bin_path, "bin-path", 'b', "", "二进制压缩包路径");
  f.String(&t->prefix, "prefix", 'p', "/opt/clidemo/software", "安装路径");
  f.String(&t->version, "version", 0, "", "软件版本号");
  f.Bool(&t->force, "force", 'f', false, "强制安装，覆盖已有版本");
  f.Bool(&t->dry_run, "dry-run", 'n', false, "仅显示将要执行的操作");
  f.Bool(&t->keep_source, "keep-source", 'k', false, "保留源码文件");
  f.Int(&t->jobs, "jobs", 'j', 4, "编译线程数");
  f.Bool(&t->offline, "offline", 'o', false, "离线模式，不联网下载");
  install->MarkFlagRequired("type");
  // Together the two groups demand exactly one of the flags: with neither given the first rule
  // refuses, with both the second does.
  install->MarkFlagsOneRequired({"src-path", "bin-path"});
  install->MarkFlagsMutuallyExclusive({"src-path", "bin-path"});
  install->run = recorder(tp);
  soft->AddCommand(std::move(install));

  auto tmpl = std::make_unique<Command>("tmpl", "管理配置模板");
  auto render = std::make_unique<Command>("render <template-name>", "渲染配置模板");
  render->exact_args = 1;
  render->Flags().String(&t->hostname, "hostname", 0, "", "主机名");
  render->Flags().Int(&t->port, "port", 0, 0, "端口\n(0 表示默认)");
  render->MarkFlagRequired("hostname");
  render->MarkFlagRequired("port");
  render->run = recorder(tp);
  // Offers names for the first positional argument and nothing after it, in line with exact_args.
  // The partial word is ignored here; narrowing "n" to "nfs ntp" is left to the caller.
  render->complete_args = [](Command&, const Args& args, const std::string&) {
    return args.empty() ? std::vector<std::string>{"autofs", "nfs", "ntp"} : std::vector<std::string>{};
  };
  auto dump = std::make_unique<Command>("dump <template-name>", "导出内置模板到文件");
  dump->exact_args = 1;
  dump->Flags().String(&t->output, "output", 'o', "", "输出文件路径");
  dump->run = recorder(tp);
  tmpl->AddCommand(std::move(render));
  tmpl->AddCommand(std::move(dump));

  auto secret = std::make_unique<Command>("secret", "hidden maintenance command");
  secret->hidden = true;
  secret->run = recorder(tp);

  root.AddCommand(std::move(init));
  root.AddCommand(std::move(soft));
  root.AddCommand(std::move(tmpl));
  root.AddCommand(std::move(secret));
  return t;
}

RunOutput RunCaptured(Command& root, const Args& args) {
  RunOutput r;
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::FILE* out = open_memstream(&out_buf, &out_len);
  std::FILE* err = open_memstream(&err_buf, &err_len);
  root.SetOutput(out, err);
  r.error = root.Execute(args);
  // Takes the streams away from the root before they are closed, so that it does not keep pointers
  // to dead files.
  root.SetOutput(nullptr, nullptr);
  // A memory stream brings its buffer pointer and length up to date on a flush or close, so both
  // must be closed before the strings are filled. The buffers then belong to this function, which
  // frees them after copying.
  std::fclose(out);
  std::fclose(err);
  r.out.assign(out_buf, out_len);
  r.err.assign(err_buf, err_len);
  std::free(out_buf);
  std::free(err_buf);
  return r;
}

Command* FindPath(Command& root, const std::string& path) {
  Command* cmd = &root;
  size_t pos = 0;
  while (cmd != nullptr && pos < path.size()) {
    size_t end = path.find(' ', pos);
    if (end == std::string::npos) end = path.size();
    // An unknown name yields null, which ends the loop and is returned; an empty path returns the
    // root. For "soft install" the steps look up bytes 0 to 3 and 5 to 11, then pos is 13 and the
    // loop stops.
    cmd = cmd->FindChild(std::string_view(path).substr(pos, end - pos));
    pos = end + 1;
  }
  return cmd;
}

}  // namespace talvex::cli
