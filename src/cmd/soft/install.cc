/*
 * Defines `soft install` and carries it out. The parser writes the flags into one shared
 * InstallOptions; the run callback adds the software name and the set of flags given, then calls
 * runInstall. That wants root first, answers a dry run with a listing alone, and otherwise checks
 * the name and calls install. There the type picks the path: deb and rpm go to the package manager
 * without opening the records, while binary and source need the database and are recorded in it.
 */
#include "cmd/soft/install.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth.h"
#include "cmd/man_sections.h"
#include "cmd/soft/records.h"
#include "cmd/soft/soft.h"
#include "log/logger.h"
#include "soft/crypto.h"
#include "soft/manager.h"
#include "soft/recorded_install.h"
#include "util/duration.h"
#include "util/redact.h"

namespace talvex::cmd::soft {

namespace {

constexpr const char* kLongHelp =
    "安装指定的软件包，支持多种安装方式。\n\n安装类型:\n  source   - 从源码编译安装\n  binary   - "
    "从二进制压缩包安装\n  rpm      - 通过 RPM 包管理器安装\n  deb      - 通过 APT "
    "包管理器安装\n\n示例:\n  talvex soft install vasp --type source --src-path "
    "/tmp/vasp.tar.gz\n  talvex soft install openmpi --type binary --bin-path openmpi.tar.gz -p "
    "/opt/openmpi\n  talvex soft install htop --type rpm --force\n  talvex soft install nginx "
    "--type deb --dry-run";

// The package managers install what the distribution built, where it
// belongs: these flags mean nothing to them, and silence would suggest they
// had been applied.
void warnIgnoredFlags(const InstallOptions& opts) {
  // The flags are named in the order of this list, not of the command line. The path flags are
  // left out: the parser wants one of them on every call, so listing them would make every package
  // install warn.
  std::string given;
  for (const char* name :
       {"prefix", "version", "keep-source", "jobs", "offline", "timeout", "sha256", "configure-arg",
        "make-arg", "module-root", "no-module", "notes"}) {
    // The first name found gets "--" and later ones ", --", so --jobs and --prefix together read
    // "--prefix, --jobs".
    if (opts.given.count(name) != 0) given += (given.empty() ? "--" : ", --") + std::string(name);
  }
  if (!given.empty()) log::Warnf("忽略对包管理器安装无效的参数: {}", given);
}

// --prefix as given, or none: a prefix that is not given is the install's
// own folder below the software root (ResolvePrefix).
std::optional<std::string> givenPrefix(const InstallOptions& opts) {
  // The set of given flags decides, not the value: opts.prefix holds the software root by default,
  // and taking that as a choice would put an install straight into the root instead of its own
  // folder.
  if (opts.given.count("prefix") == 0) return std::nullopt;
  return opts.prefix;
}

// Checks only what can be judged from the options; a missing path, a malformed checksum or a name
// already recorded is refused further down, by the installer.
Error install(const InstallOptions& opts, Session& session) {
  talvex::soft::InstallContext ctx;
  ctx.Force = opts.force;
  ctx.DryRun = opts.dry_run;
  ctx.KeepSource = opts.keep_source;
  ctx.Jobs = opts.jobs;
  ctx.Offline = opts.offline;
  ctx.Timeout = opts.timeout;
  ctx.Sha256 = opts.sha256;
  ctx.ConfigureArgs = opts.configure_args;
  ctx.MakeArgs = opts.make_args;
  ctx.ModuleRoot = opts.module_root;
  ctx.NoModule = opts.no_module;
  ctx.Notes = opts.notes;

  const std::string& name = opts.name;
  if (opts.type == "deb" || opts.type == "rpm") {
    warnIgnoredFlags(opts);
    // Version, prefix and archive path have no field in the context, so they do not reach the
    // package manager path.
    return talvex::soft::InstallFromPackage(name, opts.type, &ctx);
  }
  // An unknown type is refused here, not by the parser, which lets `--type foo` through. The match
  // is exact: "RPM" is unsupported.
  if (opts.type != "binary" && opts.type != "source")
    return Errorf("不支持的安装类型: {}", opts.type);
  // Zero and negative limits are both refused, for source only: a binary install with `--timeout
  // 0s` passes this test.
  if (opts.type == "source" && opts.timeout.count() <= 0)
    return Errorf("下载总时限必须大于 0: --timeout {}", util::FormatDuration(opts.timeout));

  // Given empty, the flag would read as not given and check nothing.
  if (opts.given.count("sha256") != 0 && opts.sha256.empty())
    return talvex::soft::ParseSha256Hex(opts.sha256, "--sha256").error();
  // Opened after the checks above, so a wrong type, limit or empty checksum is reported even where
  // no database exists.
  Result<db::Connection*> conn = OpenRecords(session);
  if (!conn) return conn.error();
  talvex::soft::InstallRequest request;
  request.name = name;
  request.version = opts.version;
  request.method = opts.type;
  // Only the path that fits the type is passed on. `--type binary --src-path a` passes the parser,
  // but arrives here with an empty source and is refused by the installer.
  request.source = opts.type == "binary" ? opts.bin_path : opts.src_path;
  request.prefix = givenPrefix(opts);
  talvex::soft::RecordOptions record;
  record.paths = opts.record_paths;
  return talvex::soft::InstallAndRecord(**conn, request, ctx, record);
}

}  // namespace

// The root check comes before the dry run too, so an ordinary user gets the same refusal with or
// without --dry-run.
Error runInstall(const InstallOptions& opts, Session& session) {
  if (Error e = auth::RequireRoot()) return e;
  const std::string& name = opts.name;

  // Returns before the name check and before install looks at the type, so a dry run with an
  // unknown type still prints its listing.
  if (opts.dry_run) {
    // The package managers never use a prefix: theirs is shown as given.
    // Elsewhere the plan shows where the install would really go.
    std::string prefix = opts.prefix;
    // For app with --version 1.0 and no --prefix this shows app/1.0 below the software root;
    // printing opts.prefix would show the bare root.
    if (opts.type != "deb" && opts.type != "rpm" && !givenPrefix(opts)) {
      Result<std::string> resolved = talvex::soft::ResolvePrefix(name, opts.version, std::nullopt,
                                                                 opts.record_paths.software_root);
      if (!resolved) return resolved.error();
      prefix = *resolved;
    }
    log::Infof("[干运行] 将要安装 {}", name);
    log::Infof("  安装类型: {}", opts.type);
    // A URL's user-info part (a password) stays out of the log.
    if (!opts.src_path.empty()) log::Infof("  源码路径: {}", util::RedactURLs(opts.src_path));
    if (!opts.bin_path.empty()) log::Infof("  二进制包: {}", util::RedactURLs(opts.bin_path));
    if (!prefix.empty()) log::Infof("  安装路径: {}", prefix);
    return {};
  }

  // The name goes on to package managers' command lines, where a leading
  // "-" would read as an option.
  if (Error e = talvex::soft::CheckSoftwareName(name)) return e;

  // The installers keep credentials out of what they say; this also covers
  // what the libraries they call put into their errors.
  Error err = install(opts, session);
  if (!err) return {};
  std::string redacted = util::RedactURLs(err.message());
  // An error without credentials goes back as the same object, since one rebuilt from its text
  // would lose whatever else it carries, such as an exit status.
  if (redacted == err.message()) return err;
  return Error(std::move(redacted));
}

std::unique_ptr<cli::Command> NewInstallCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>("install <software>", "安装软件", kLongHelp);
  cmd->exact_args = 1;

  // The flag set keeps raw pointers into this object. The run callback holds a shared pointer to
  // it, which keeps them valid after this function returns.
  auto opts = std::make_shared<InstallOptions>();
  // The flag defaults are read from a fresh InstallOptions, so a default is changed in the struct
  // alone.
  const InstallOptions defaults;
  cli::FlagSet& flags = cmd->Flags();
  flags.String(&opts->type, "type", 't', defaults.type, "安装类型: source/binary/rpm/deb")->value_choices = {
      "source", "binary", "rpm", "deb"};
  flags.String(&opts->src_path, "src-path", 's', defaults.src_path, "源码路径或URL");
  flags.String(&opts->bin_path, "bin-path", 'b', defaults.bin_path, "二进制压缩包路径");
  flags.String(&opts->prefix, "prefix", 'p', defaults.prefix, "安装路径");
  // No letter: -v stays the global --verbose here as on every command.
  flags.String(&opts->version, "version", 0, defaults.version, "软件版本号");
  flags.Bool(&opts->force, "force", 'f', defaults.force, "强制安装，覆盖已有版本");
  flags.Bool(&opts->dry_run, "dry-run", 'n', defaults.dry_run, "仅显示将要执行的操作");
  flags.Bool(&opts->keep_source, "keep-source", 'k', defaults.keep_source, "保留源码文件");
  flags.Int(&opts->jobs, "jobs", 'j', defaults.jobs, "编译线程数");
  flags.Bool(&opts->offline, "offline", 'o', defaults.offline, "离线模式，不联网下载");
  flags.Duration(&opts->timeout, "timeout", 0, defaults.timeout, "下载源码的总时限，如 90s、30m、1h");
  flags.String(&opts->sha256, "sha256", 0, defaults.sha256,
               "压缩包的 SHA-256 校验和 (64 位十六进制)，解压前核对");
  flags.StringList(&opts->configure_args, "configure-arg", 0, "传给 configure 的参数 (可重复)");
  flags.StringList(&opts->make_args, "make-arg", 0, "传给 make 和 make install 的参数 (可重复)");
  flags.String(&opts->module_root, "module-root", 0, defaults.module_root, "模块文件的根目录");
  flags.Bool(&opts->no_module, "no-module", 0, defaults.no_module, "不写模块文件");
  flags.String(&opts->notes, "notes", 0, defaults.notes, "随安装记录保存的备注");

  cmd->MarkFlagRequired("type");
  // With the next rule this lets through exactly one of the two paths, but neither rule ties the
  // path to the type.
  cmd->MarkFlagsOneRequired({"src-path", "bin-path"});
  cmd->MarkFlagsMutuallyExclusive({"src-path", "bin-path"});
  cmd->run = WithSession(session, [opts](cli::Command& self, const cli::Args& args, Session& s) {
    opts->name = args[0];
    // givenPrefix, warnIgnoredFlags and the empty --sha256 check all rely on this set. A caller
    // that skips the parser, as the tests do, must fill it for an explicit prefix to count.
    for (const auto& flag : self.Flags().All())
      if (flag->changed) opts->given.insert(flag->name);
    return runInstall(*opts, s);
  });

  // The paths below are plain text for the manual, so a change to the default folders has to be
  // repeated here.
  cmd->man_files =
      Concat(ConfigSearchFiles(),
             {
                 LogFileEntry(),
                 DatabaseFileEntry(),
                 {"/opt/talvex/software/NAME/VERSION",
                  "Where a source or binary-archive install goes when --prefix is not given (NAME "
                  "alone without --version)."},
                 {"/opt/talvex/modulefiles/NAME/VERSION",
                  "The modulefile of a recorded install (--module-root, --no-module)."},
                 {"/var/lib/talvex/software/NAME.manifest",
                  "Every file a recorded install put in place, with its mode, size and SHA-256; "
                  "NAME.log beside it is the build's output."},
             });
  cmd->man_environment = {
      {"PATH", "Searched for apt-get, yum or dnf and for the build tools of source installs."},
      {"TMPDIR", "Where source installs unpack and build (default /tmp)."},
  };
  return cmd;
}

}  // namespace talvex::cmd::soft
