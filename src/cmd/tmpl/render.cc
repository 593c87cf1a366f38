#include "cmd/tmpl/render.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/tmpl/tmpl.h"
#include "log/logger.h"
#include "templating/embedded.h"
#include "templating/loader.h"
#include "templating/output.h"
#include "templating/render.h"
#include "util/format.h"

namespace talvex::cmd::tmpl {

namespace {

// Flushed at once, like the log lines and scripts around it: with standard
// output and standard error sent to one file, a header must come before the
// error of the stage it announces.
void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

templating::Context buildContext(const RenderOptions& opts, const Session& session) {
  templating::Context ctx;
  ctx.Node.Hostname = opts.hostname;
  ctx.Node.OldHostname = opts.old_hostname;
  ctx.Node.Domain = opts.domain;
  ctx.Node.IP = opts.ip;
  ctx.Cluster.Name = opts.cluster;
  // The share map names its server as host name, a dot and the cluster's
  // domain; the configuration knows no domain, so the flag gives it.
  ctx.Cluster.Domain = opts.domain;
  if (const auto& cfg = session.Config()) {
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

}  // namespace

Error runRender(const RenderOptions& opts, Session& session) {
  // Both "loaded" messages end in a line break of their own, so an empty
  // line follows them on the console and in the log file.
  Result<templating::Template> tmpl = Error();
  if (!opts.file.empty()) {
    tmpl = templating::LoadTemplate(opts.file);
    if (!tmpl) return Wrapf(tmpl.error(), "加载外部模板失败: {}");
    log::Infof("✅ 外部模板 '{}' 已加载\n", opts.file);
  } else {
    tmpl = templating::LoadEmbeddedTemplate(opts.name);
    if (!tmpl) return withCatalogue(tmpl.error(), opts.name);
    log::Infof("✅ 内置模板 '{}' 已加载\n", opts.name);
  }

  Result<templating::RenderedStages> stages = tmpl->Render(buildContext(opts, session));
  if (!stages) return Wrapf(stages.error(), "模板渲染失败: {}");

  if (auto post = stages->find("post"); post != stages->end()) {
    printLine(">>> 执行 post 阶段");
    if (Error e = templating::WriteFiles(post->second, opts.output)) return e;
    templating::PrintScripts(post->second);
  }
  if (auto configure = stages->find("configure"); configure != stages->end()) {
    printLine(">>> 执行 configure 阶段");
    templating::PrintScripts(configure->second);
  }
  printLine("✅ 模板渲染完成");
  return {};
}

std::unique_ptr<cli::Command> newRenderCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>("render <template-name>", "渲染配置模板",
                                            "根据 YAML 模板和上下文变量生成配置文件或脚本");
  cmd->exact_args = 1;
  cmd->complete_args = completeTemplateNames;
  auto opts = std::make_shared<RenderOptions>();
  const RenderOptions defaults;
  cli::FlagSet& flags = cmd->Flags();
  flags.String(&opts->file, "file", 'f', defaults.file, "指定模板文件路径（覆盖默认查找）");
  flags.String(&opts->hostname, "hostname", 0, defaults.hostname, "节点主机名");
  flags.String(&opts->domain, "domain", 0, defaults.domain, "DNS 域名");
  flags.String(&opts->old_hostname, "old-hostname", 0, defaults.old_hostname, "旧主机名（用于迁移）");
  flags.String(&opts->ip, "ip", 0, defaults.ip, "节点 IP 地址");
  flags.String(&opts->cluster, "cluster", 0, defaults.cluster, "集群名称");
  flags.String(&opts->output, "output", 'o', defaults.output, "文件输出根目录");
  cmd->MarkFlagRequired("hostname");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runRender(*opts, s);
  });

  cmd->man_files = Concat(ConfigSearchFiles(), {
      LogFileEntry(),
      {"/etc/auto.master", "Written by the built-in autofs template at this path whatever --output says, since the template gives it as an absolute path; only relative paths of a template are placed below the --output root."},
      {"/etc/auto.share", "Written by the built-in autofs template at this path whatever --output says (an absolute path, as for /etc/auto.master)."},
  });
  return cmd;
}

}  // namespace talvex::cmd::tmpl
