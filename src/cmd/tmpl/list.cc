/*
 * Prints the template catalogue as a table or as JSON. The action hands the parsed flag to
 * runList, which checks the format, reads the catalogue into rows of name, description and source,
 * and writes the formatted text to standard output in one go.
 */
#include "cmd/tmpl/list.h"

#include <cstdio>
#include <memory>

#include "cmd/man_sections.h"
#include "cmd/tmpl/tmpl.h"
#include "tabular/format.h"
#include "templating/catalogue.h"

namespace talvex::cmd::tmpl {

Error runList(const ListOptions& opts, Session&) {
  // Checked first, so that an unsupported format is refused before the catalogue is read.
  Result<tabular::Format> format = tabular::ParseFormat(opts.format, {tabular::Format::Table, tabular::Format::JSON});
  if (!format) return format.error();
  Result<std::vector<templating::CatalogueEntry>> entries = templating::ListCatalogue();
  if (!entries) return Wrapf(entries.error(), "读取模板目录失败: {}");
  tabular::Table table;
  table.columns = {"name", "description", "source"};
  for (const templating::CatalogueEntry& e : *entries)
    table.rows.push_back({tabular::Value::Text(e.name), tabular::Value::Text(e.description),
                          tabular::Value::Text(e.source)});
  const std::string out = tabular::Write(table, *format);
  // Written by length rather than as a C string, so the text needs no terminator and is not cut at
  // a zero byte.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

std::unique_ptr<cli::Command> newListCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "list", "列出可用模板",
      "列出 tmpl render 和 tmpl dump 可按名称使用的模板，附说明与来源。站点模板 " +
          std::string(templating::kSiteTemplateDir) + "/NAME.yaml 优先于同名的内置模板。");
  cmd->exact_args = 0;
  // With -o json standard output holds the document alone.
  cmd->annotations["document-format"] = "format";
  auto opts = std::make_shared<ListOptions>();
  // The flag's default comes from the struct, so the command line and a direct runList call start
  // from the same format.
  const ListOptions defaults;
  cmd->Flags().String(&opts->format, "format", 'o', defaults.format, "输出格式: table 或 json");
  // Keep these in step with the formats runList accepts.
  cmd->Flags().Lookup("format")->value_choices = {"table", "json"};
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args&, Session& s) { return runList(*opts, s); });
  cmd->man_files = Concat(ConfigSearchFiles(), {
      LogFileEntry(),
      {std::string(templating::kSiteTemplateDir) + "/NAME.yaml", "Site templates, listed with their path as source; a site template hides a built-in one of the same name."},
  });
  return cmd;
}

}  // namespace talvex::cmd::tmpl
