/*
 * Prints the recorded installs in the format asked for. runList checks the format, opens the
 * records, turns each install into one row of typed values and writes the finished text in one go;
 * NewListCmd ties it to the parser and the session.
 */
#include "cmd/soft/list.h"

#include <memory>

#include "cmd/man_sections.h"
#include "cmd/soft/records.h"
#include "cmd/soft/soft.h"
#include "log/logger.h"
#include "soft/installs.h"
#include "tabular/format.h"

namespace talvex::cmd::soft {

using tabular::Value;

namespace {

// An install without a version or without a modulefile has null there, not
// an empty text, so that scripts can tell "none" from a value.
Value textOrNull(const std::string& s) { return s.empty() ? Value::Null() : Value::Text(s); }

}  // namespace

// The format is checked first, so an unknown one fails before the database is opened or anything
// is written.
Error runList(const ListOptions& opts, Session& session) {
  Result<tabular::Format> format = tabular::ParseFormat(opts.format);
  if (!format) return format.error();
  Result<db::Connection*> conn = OpenRecords(session);
  if (!conn) return conn.error();
  Result<std::vector<talvex::soft::InstallListing>> listed = talvex::soft::ListInstalls(**conn);
  if (!listed) return listed.error();

  tabular::Table table;
  table.columns = {"name", "version", "method", "prefix", "installed", "user", "modulefile"};
  for (const talvex::soft::InstallListing& l : *listed) {
    // The values must stay in the order of the column names above, as nothing else ties them
    // together.
    table.rows.push_back({Value::Text(l.name), textOrNull(l.version), Value::Text(l.method),
                          Value::Text(l.prefix), Value::Text(l.installed), Value::Text(l.user),
                          textOrNull(l.modulefile)});
  }
  // Only the table format swaps an empty result for a log line; a script asking for JSON still
  // gets "[]".
  if (*format == tabular::Format::Table && table.rows.empty()) {
    log::Info("还没有已记录的软件安装");
    return {};
  }
  return WriteOut(opts.out, tabular::Write(table, *format));
}

std::unique_ptr<cli::Command> NewListCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "list", "列出已安装的软件",
      "列出 binary 和 source 方式安装并记录的软件: 名称、版本、安装方式、安装路径、安装时间、"
      "安装用户和模块文件。deb 和 rpm 安装由包管理器自己记录, 不在此列。\n\n"
      "示例:\n"
      "  talvex soft list\n"
      "  talvex soft list -o json");
  cmd->exact_args = 0;
  cmd->annotations["document-format"] = "format";
  auto opts = std::make_shared<ListOptions>();
  const ListOptions defaults;
  // The output stream has no flag, so from the command line it stays stdout.
  cmd->Flags()
      .String(&opts->format, "format", 'o', defaults.format, "输出格式: table/json/yaml/csv")
      ->value_choices = {"table", "json", "yaml", "csv"};
  cmd->run = WithSession(
      session, [opts](cli::Command&, const cli::Args&, Session& s) { return runList(*opts, s); });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::soft
