/*
 * Copies a template to a file for editing and logs the render command that uses the copy. The
 * action takes the name from the argument and the path from the flag, then runDump tries a site
 * template first and a built-in one after it. A failure returns before the closing hints are
 * logged.
 */
#include "cmd/tmpl/dump.h"

#include <algorithm>
#include <memory>

#include "cmd/man_sections.h"
#include "cmd/tmpl/tmpl.h"
#include "log/logger.h"
#include "templating/catalogue.h"
#include "templating/embedded.h"
#include "util/fs.h"
#include "util/format.h"

namespace talvex::cmd::tmpl {

Error runDump(const DumpOptions& opts, Session&) {
  const std::string& name = opts.name;
  const std::string path = opts.output.empty() ? name + ".yaml" : opts.output;
  // A site template hides the built-in one of its name, as for render.
  if (const std::string site = templating::SiteTemplatePath(name); !site.empty()) {
    // The text is copied without being parsed, so a site template with a mistake in it can still
    // be exported.
    Result<std::string> data = util::ReadFile(site);
    if (!data) return data.error();
    if (Error e = util::WriteFileAtomic(path, *data, 0644)) return e;
    log::Infof("站点模板 '{}' ({}) 已导出到: {}", name, site, path);
  } else {
    std::vector<std::string> names;
    // A failed listing leaves `names` empty, and the name is then refused as unknown.
    if (auto listed = templating::ListEmbeddedTemplates()) names = std::move(*listed);
    // The match is exact, case included, and comes before the dump so that an unknown name gets
    // the list of choices.
    if (std::find(names.begin(), names.end(), name) == names.end())
      return Errorf("内置模板 '{}' 不存在。可用模板: {}", name, util::FormatList(templating::CatalogueNames()));
    if (Error e = templating::DumpEmbeddedTemplateToFile(name, path)) return e;
    log::Infof("内置模板 '{}' 已导出到: {}", name, path);
  }
  log::Info("你可以编辑此文件，然后用以下命令使用它：");
  log::Infof("  talvex tmpl render {} -f {} [flags]", name, path);
  return {};
}

std::unique_ptr<cli::Command> newDumpCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "dump <template-name>", "导出内置模板到文件",
      "\n  将内置的 YAML 模板导出为可编辑的文件。\n\n  示例:\n  \t  talvex tmpl dump autofs --output ./my-autofs.yaml");
  cmd->exact_args = 1;
  cmd->complete_args = completeTemplateNames;
  // Shared with the closure below, which outlives this function; the flag writes into the same
  // object.
  auto opts = std::make_shared<DumpOptions>();
  cmd->Flags().String(&opts->output, "output", 'o', "", "输出文件路径（默认: <name>.yaml）");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runDump(*opts, s);
  });

  cmd->man_files = Concat(ConfigSearchFiles(), {
      LogFileEntry(),
      {"NAME.yaml", "The exported template, in the working directory unless --output names another file."},
  });
  return cmd;
}

}  // namespace talvex::cmd::tmpl
