#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tmpl/tmpl.h"
#include "config/config.h"
#include "log/logger.h"
#include "templating/embedded.h"
#include "templating/loader.h"
#include "templating/output.h"
#include "templating/render.h"
#include "util/format.h"

namespace talvex::cmd::tmpl {

namespace {

// The render flags, written once by the parser and read once by the action.
std::string tmplFile;
std::string hostname;
std::string domain;
std::string oldHostname;
std::string ip;
std::string clusterName;
std::string outputRoot;

// Flushed at once, like the log lines and scripts around it: with standard
// output and standard error sent to one file, a header must come before the
// error of the stage it announces.
void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

templating::Context buildContext() {
  templating::Context ctx;
  ctx.Node.Hostname = hostname;
  ctx.Node.OldHostname = oldHostname;
  ctx.Node.Domain = domain;
  ctx.Node.IP = ip;
  ctx.Cluster.Name = clusterName;
  // The share map names its server as host name, a dot and the cluster's
  // domain; the configuration knows no domain, so the flag gives it.
  ctx.Cluster.Domain = domain;
  if (Result<config::Config> cfg = config::LoadConfig()) {
    ctx.Cluster.AdminEmail = cfg->Cluster.AdminEmail;
    ctx.Cluster.TimeZone = cfg->Cluster.TimeZone;
  }
  return ctx;
}

// A name that is not in the catalogue gets the list of those that are, the
// way the dump command shows it; any other failure (a built-in template that
// does not parse) is returned as it is.
Error withCatalogue(const Error& err, const std::string& name) {
  std::vector<std::string> names;
  if (auto listed = templating::ListEmbeddedTemplates()) names = std::move(*listed);
  if (std::find(names.begin(), names.end(), name) != names.end()) return err;
  return Error(fmt::format("{}。可用模板: {}", err.message(), util::FormatList(names)),
               std::make_shared<const Error>(err));
}

Error runRender(const std::string& name) {
  // Both "loaded" messages end in a line break of their own, so an empty
  // line follows them on the console and in the log file.
  Result<templating::Template> tmpl = Error();
  if (!tmplFile.empty()) {
    tmpl = templating::LoadTemplate(tmplFile);
    if (!tmpl) return Wrapf(tmpl.error(), "加载外部模板失败: {}");
    log::Infof("✅ 外部模板 '{}' 已加载\n", tmplFile);
  } else {
    tmpl = templating::LoadEmbeddedTemplate(name);
    if (!tmpl) return withCatalogue(tmpl.error(), name);
    log::Infof("✅ 内置模板 '{}' 已加载\n", name);
  }

  Result<templating::RenderedStages> stages = tmpl->Render(buildContext());
  if (!stages) return Wrapf(stages.error(), "模板渲染失败: {}");

  if (auto post = stages->find("post"); post != stages->end()) {
    printLine(">>> 执行 post 阶段");
    if (Error e = templating::WriteFiles(post->second, outputRoot)) return e;
    templating::PrintScripts(post->second);
  }
  if (auto configure = stages->find("configure"); configure != stages->end()) {
    printLine(">>> 执行 configure 阶段");
    templating::PrintScripts(configure->second);
  }
  printLine("✅ 模板渲染完成");
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newRenderCmd() {
  auto cmd = std::make_unique<cli::Command>("render <template-name>", "渲染配置模板",
                                            "根据 YAML 模板和上下文变量生成配置文件或脚本");
  cmd->exact_args = 1;
  cmd->complete_args = completeTemplateNames;
  cli::FlagSet& flags = cmd->Flags();
  flags.String(&tmplFile, "file", 'f', "", "指定模板文件路径（覆盖默认查找）");
  flags.String(&hostname, "hostname", 0, "", "节点主机名");
  flags.String(&domain, "domain", 0, "cluster.local", "DNS 域名");
  flags.String(&oldHostname, "old-hostname", 0, "", "旧主机名（用于迁移）");
  flags.String(&ip, "ip", 0, "", "节点 IP 地址");
  flags.String(&clusterName, "cluster", 0, "default", "集群名称");
  flags.String(&outputRoot, "output", 'o', "/", "文件输出根目录");
  cmd->MarkFlagRequired("hostname");
  cmd->run = [](cli::Command&, const cli::Args& args) { return runRender(args[0]); };
  return cmd;
}

}  // namespace talvex::cmd::tmpl
