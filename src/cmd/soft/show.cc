/*
 * Prints everything recorded about one install as a single YAML or JSON document. runShow settles
 * the format, opens the records and has ShowInstall gather the row, the manifest's counts and the
 * build log path. document() turns that into an ordered map, and the writer for the chosen format
 * renders it to opts.out. Nothing is written until the whole document has been built, so a failed
 * lookup leaves the output empty.
 */
#include "cmd/soft/show.h"

#include <memory>
#include <optional>

#include "cmd/man_sections.h"
#include "cmd/soft/records.h"
#include "cmd/soft/soft.h"
#include "soft/installs.h"
#include "tabular/format.h"
#include "tabular/json.h"
#include "tabular/yaml.h"

namespace talvex::cmd::soft {

using tabular::Value;

namespace {

// An empty string in the record is shown as null, so a reader of the output need not treat "" as a
// second way of saying that there is no value.
Value textOrNull(const std::string& s) { return s.empty() ? Value::Null() : Value::Text(s); }

// The row under its column names, in the table's order; the JSON columns
// stay the texts they are stored as, so that what is shown is what is
// recorded.
Value document(const talvex::soft::InstallDetails& d) {
  const talvex::soft::InstallRecord& r = d.record;
  Value doc = Value::Map();
  doc.Set("name", Value::Text(r.name));
  // The record carries one version, shown under both column names: 1.0 appears as pathversion 1.0
  // and as fullversion 1.0, and an empty one makes both null.
  doc.Set("pathversion", textOrNull(r.version));
  doc.Set("fullversion", textOrNull(r.version));
  doc.Set("install_method", Value::Text(r.method));
  doc.Set("source_url", textOrNull(r.source_url));
  doc.Set("source_checksum", textOrNull(r.checksum));
  doc.Set("source_checksum_type", textOrNull(r.checksum_type));
  doc.Set("configure_params", Value::TextOrNull(r.configure_params));
  doc.Set("make_params", Value::TextOrNull(r.make_params));
  doc.Set("make_install_params", Value::TextOrNull(r.make_install_params));
  doc.Set("install_path", Value::Text(r.install_path));
  doc.Set("env_vars", textOrNull(r.env_vars));
  doc.Set("is_installed", Value::Bool(r.installed));
  doc.Set("install_date", textOrNull(r.install_date));
  doc.Set("updated_date", textOrNull(r.updated_date));
  doc.Set("install_user", textOrNull(r.install_user));
  doc.Set("notes", textOrNull(r.notes));
  doc.Set("created_at", textOrNull(r.created_at));
  doc.Set("updated_at", textOrNull(r.updated_at));
  doc.Set("modulefile", textOrNull(r.modulefile));

  Value manifest = Value::Map();
  manifest.Set("path", Value::Text(d.manifest_path));
  // Either the five counts or an error text follows the path, never both. A manifest that cannot
  // be summarised therefore still yields a full document, where remove would refuse to go on.
  if (d.summary) {
    manifest.Set("files", Value::Int(static_cast<int64_t>(d.summary->files)));
    manifest.Set("dirs", Value::Int(static_cast<int64_t>(d.summary->dirs)));
    manifest.Set("links", Value::Int(static_cast<int64_t>(d.summary->links)));
    manifest.Set("others", Value::Int(static_cast<int64_t>(d.summary->others)));
    manifest.Set("bytes", Value::Int(static_cast<int64_t>(d.summary->bytes)));
  } else {
    manifest.Set("error", Value::Text(d.manifest_error));
  }
  doc.Set("manifest", std::move(manifest));
  doc.Set("build_log", textOrNull(d.build_log));
  return doc;
}

}  // namespace

Error runShow(const ShowOptions& opts, Session& session) {
  // Checked before the records are opened, so a wrong format fails without touching the database.
  // The list narrows the choice to the two formats that the branch at the end can write.
  Result<tabular::Format> format =
      tabular::ParseFormat(opts.format, {tabular::Format::YAML, tabular::Format::JSON});
  if (!format) return format.error();
  Result<db::Connection*> conn = OpenRecords(session);
  if (!conn) return conn.error();
  Result<talvex::soft::InstallDetails> details =
      talvex::soft::ShowInstall(**conn, opts.record_paths, opts.name);
  if (!details) return details.error();
  const Value doc = document(*details);
  // Whatever is not JSON must be YAML here; allowing a further format above needs a branch of its
  // own, or it would come out as YAML.
  return WriteOut(opts.out, *format == tabular::Format::JSON ? tabular::WriteJSON(doc)
                                                             : tabular::WriteYAML(doc));
}

std::unique_ptr<cli::Command> NewShowCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>("show <software>", "显示软件的安装记录",
                                            "显示一个已记录安装的全部记录字段、模块文件路径、安装清"
                                            "单的路径和统计 (文件、目录、链接数和字节数) "
                                            "以及构建日志。\n\n"
                                            "示例:\n"
                                            "  talvex soft show hello\n"
                                            "  talvex soft show hello -o json");
  cmd->exact_args = 1;
  cmd->annotations["document-format"] = "format";
  // The flags write through this pointer when the command line is parsed, after this function has
  // returned; the copy held by the run lambda keeps the options alive until then.
  auto opts = std::make_shared<ShowOptions>();
  const ShowOptions defaults;
  // These choices repeat the formats runShow accepts, so a change to one list belongs in the other
  // too.
  cmd->Flags()
      .String(&opts->format, "format", 'o', defaults.format, "输出格式: yaml/json")
      ->value_choices = {"yaml", "json"};
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runShow(*opts, s);
  });
  cmd->man_files =
      Concat(ConfigSearchFiles(), {LogFileEntry(),
                                   DatabaseFileEntry(),
                                   {"/var/lib/talvex/software/NAME.manifest",
                                    "The manifest of the install; NAME.log is its build output."}});
  return cmd;
}

}  // namespace talvex::cmd::soft
