/*
 * Compares installed files with their manifests and prints one line per difference. runVerify
 * collects reports for one named install or for all of them, turns each into text through
 * reportLines, and decides the outcome from the reports' own clean(). Differences go to opts.out
 * and end in a silent exit with status 1, while a clean result is only logged and leaves that
 * output empty.
 */
#include "cmd/soft/verify.h"

#include <memory>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/soft/records.h"
#include "cmd/soft/soft.h"
#include "log/logger.h"
#include "soft/installs.h"
#include "soft/pathtext.h"

namespace talvex::cmd::soft {

namespace {

// The lines of one report, each after `lead` (the name when several
// installs are checked at once).
std::string reportLines(const talvex::soft::VerifyReport& r, const std::string& lead) {
  // Stays empty for a report with no error, no differences and its modulefile in place. With lead
  // "app: " a difference reads "app: 已修改 (内容): bin/app".
  std::string text;
  if (!r.error.empty()) text += lead + "无法校验: " + r.error + "\n";
  for (const talvex::soft::Difference& d : r.differences)
    text += lead + talvex::soft::FormatDifference(d) + "\n";
  if (r.modulefile_missing)
    text += lead + "模块文件缺失: " + talvex::soft::EscapePath(r.modulefile) + "\n";
  return text;
}

}  // namespace

Error runVerify(const VerifyOptions& opts, Session& session) {
  Result<db::Connection*> conn = OpenRecords(session);
  if (!conn) return conn.error();
  std::vector<talvex::soft::VerifyReport> reports;
  // For a single name, a manifest that cannot be read is the command's error. In a check of all
  // installs it arrives in that report's error field and becomes a line, so the other installs are
  // still reported.
  if (!opts.name.empty()) {
    Result<talvex::soft::VerifyReport> one =
        talvex::soft::VerifyInstall(**conn, opts.record_paths, opts.name);
    if (!one) return one.error();
    reports.push_back(std::move(*one));
  } else {
    Result<std::vector<talvex::soft::VerifyReport>> all =
        talvex::soft::VerifyAllInstalls(**conn, opts.record_paths);
    if (!all) return all.error();
    reports = std::move(*all);
  }

  std::string text;
  bool clean = true;
  for (const talvex::soft::VerifyReport& r : reports) {
    // Once one report differs the flag stays false, but the loop goes on so that every install's
    // lines are gathered.
    clean = clean && r.clean();
    text += reportLines(r, opts.name.empty() ? talvex::soft::EscapePath(r.name) + ": " : "");
  }
  if (!clean) {
    // A failed write takes precedence over status 1, or lost output would look like an ordinary
    // difference.
    if (Error e = WriteOut(opts.out, text)) return e;
    return Error::SilentExit(1);
  }
  if (!opts.name.empty()) {
    log::Infof("✅ {} 与安装清单一致", opts.name);
  } else if (reports.empty()) {
    // No reports leaves clean true, so an empty database succeeds, with its own message.
    log::Info("还没有已记录的软件安装");
  } else {
    log::Infof("✅ {} 个已记录的安装均与安装清单一致", reports.size());
  }
  return {};
}

std::unique_ptr<cli::Command> NewVerifyCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd =
      std::make_unique<cli::Command>("verify [software]", "校验已安装软件的文件",
                                     "将安装的文件与安装清单比较, 每个缺失、已修改 "
                                     "(类型、大小、内容、权限、链接目标) 或多余的文件一行, "
                                     "模块文件缺失也列出; 有任何差异时退出状态为 "
                                     "1。不指定软件时校验全部已记录的安装, 每行以软件名开头。\n\n"
                                     "示例:\n"
                                     "  talvex soft verify hello\n"
                                     "  talvex soft verify");
  auto opts = std::make_shared<VerifyOptions>();
  cmd->run =
      WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) -> Error {
        // The argument is optional, so exact_args cannot express the limit and it is checked here;
        // no argument means an empty name and thus every install.
        if (args.size() > 1) return Errorf("accepts at most 1 arg(s), received {}", args.size());
        opts->name = args.empty() ? "" : args[0];
        return runVerify(*opts, s);
      });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(),
                                                DatabaseFileEntry(),
                                                {"/var/lib/talvex/software/NAME.manifest",
                                                 "The manifest each install is compared with."}});
  return cmd;
}

}  // namespace talvex::cmd::soft
