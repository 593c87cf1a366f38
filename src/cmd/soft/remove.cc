/*
 * Removes one recorded install after showing what will go and asking for a yes. The command's run
 * hook puts the argument into the options its flags also fill and calls runRemove, which looks the
 * install up, logs the counts, asks, and leaves the deletion to RemoveInstall. The lookup supplies
 * the texts shown to the operator, while the deletion goes by name and reports back what it
 * removed and what it kept.
 */
#include "cmd/soft/remove.h"

#include <memory>

#include "auth/auth.h"
#include "cmd/man_sections.h"
#include "cmd/soft/records.h"
#include "cmd/soft/soft.h"
#include "db/confirm.h"
#include "log/logger.h"
#include "soft/installs.h"
#include "soft/pathtext.h"
#include "util/path.h"

namespace talvex::cmd::soft {

namespace {

// Gives "app 1.0" for app with version 1.0 and plain "app" when the version is empty, so no stray
// space is logged.
std::string shownName(const talvex::soft::InstallRecord& r) {
  return r.version.empty() ? r.name : r.name + " " + r.version;
}

}  // namespace

Error runRemove(const RemoveOptions& opts, Session& session) {
  if (Error e = auth::RequireRoot()) return e;
  Result<db::Connection*> conn = OpenRecords(session);
  if (!conn) return conn.error();
  // Everything that would stop the removal is found before the question,
  // so that a yes is never spent on a command that then fails.
  Result<talvex::soft::InstallDetails> details =
      talvex::soft::ShowInstall(**conn, opts.record_paths, opts.name);
  if (!details) return details.error();
  // Without a readable manifest nothing tells which files belong to the install, so it ends here;
  // the dereference of summary below relies on this check.
  if (!details->summary) return Errorf("{}; 未删除任何文件", details->manifest_error);
  const talvex::soft::InstallRecord& r = details->record;
  const talvex::soft::ManifestSummary& s = *details->summary;

  // Links and other entries count as files here: 3 files, 1 link and 0 others show as 4, with
  // directories apart.
  log::Infof("将删除 {}: {} 中安装清单所列的 {} 个文件和 {} 个目录", shownName(r), r.install_path,
             s.files + s.links + s.others, s.dirs);
  if (!r.modulefile.empty()) log::Infof("  模块文件: {}", r.modulefile);
  // With yes set the short circuit leaves confirm_fd unread.
  if (!opts.yes && !db::ConfirmWithRetry("是否继续？", 3, opts.confirm_fd))
    return Errorf("用户取消操作");

  talvex::soft::RecordOptions record;
  record.paths = opts.record_paths;
  Result<talvex::soft::RemoveOutcome> out = talvex::soft::RemoveInstall(**conn, opts.name, record);
  if (!out) return out.error();
  // Folders that still hold files the install did not put there (a shared
  // prefix such as /usr/local) stay, and the operator is told which.
  for (const std::string& dir : out->files.kept_dirs) {
    // "." is the install's own root and is shown as the bare install path; other entries are
    // relative to it.
    const std::string path = dir == "."
                                 ? out->install_path
                                 : util::Join(out->install_path, talvex::soft::EscapePath(dir));
    log::Infof("  保留目录 (含有不属于此安装的文件): {}", path);
  }
  log::Infof("✅ 已删除 {}: {} 个条目{}", shownName(r), out->files.removed,
             out->modulefile.empty() ? "" : "，模块文件 " + out->modulefile);
  return {};
}

std::unique_ptr<cli::Command> NewRemoveCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "remove <software>", "卸载已安装的软件",
      "删除安装清单所列的文件 (目录只在变空时删除)、模块文件和安装记录, 依此顺序; "
      "中途中断时记录保留, "
      "verify 可以查看剩下的文件, 再次 remove 可以完成删除。清单之外的文件一律保留。"
      "删除前请求确认, --yes 跳过确认。\n\n"
      "示例:\n"
      "  talvex soft remove hello\n"
      "  talvex soft remove hello --yes");
  cmd->exact_args = 1;
  cmd->annotations["require-root"] = "true";
  auto opts = std::make_shared<RemoveOptions>();
  const RemoveOptions defaults;
  cmd->Flags().Bool(&opts->yes, "yes", 'y', defaults.yes, "不询问，直接删除");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->name = args[0];
    return runRemove(*opts, s);
  });
  cmd->man_files = Concat(
      ConfigSearchFiles(),
      {LogFileEntry(),
       DatabaseFileEntry(),
       {"/var/lib/talvex/software/NAME.manifest",
        "What the removal deletes; removed with the record."},
       {"/opt/talvex/modulefiles/NAME/VERSION", "The install's modulefile, removed with it."}});
  return cmd;
}

}  // namespace talvex::cmd::soft
