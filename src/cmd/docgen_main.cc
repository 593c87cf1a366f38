// talvex-docgen: writes the manual pages of the talvex command tree. Run at
// build time; the pages describe the tree this very build links.
//
//   talvex-docgen [--date YYYY-MM-DD] DIR
//
// The date printed in the pages comes from SOURCE_DATE_EPOCH when it is set,
// else from --date, so that two builds of one source give identical pages.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/man.h"
#include "cmd/root.h"

#ifndef TALVEX_VERSION
#error "TALVEX_VERSION must be defined by the build"
#endif

namespace {

using talvex::cli::ManItem;

// What each command reads and writes, which the command records do not say.
void addFiles(talvex::cli::ManOptions* o) {
  const std::vector<ManItem> config = {
      {"./talvex.yaml", "The configuration file, read when it exists in the working directory (--config names another file to read instead)."},
      {"~/.talvex.yaml", "The configuration file in the home directory, read when there is none in the working directory."},
      {"/etc/talvex/talvex.yaml", "The system configuration file, read when neither of the above exists."},
  };
  const ManItem log = {"/var/log/talvex/talvex.log",
                       "The log file, appended to by every command that runs an action; the directory is created on first use."};
  const ManItem db = {"/var/lib/talvex/talvex.db",
                      "The cluster database (SQLite), with its -wal and -shm side files; its folder and name are the db.path and db.name settings."};
  const ManItem db_created = {"/var/lib/talvex/talvex.db",
                              "The cluster database (SQLite), created with all its tables; with --force it is dropped and created again after a confirmation, or, when SQLite finds it is no database or damaged, moved aside with its side files as NAME.damaged-YYYYMMDD-HHMMSS and created afresh. Its folder, created when missing, and name are the db.path and db.name settings."};

  auto with = [](std::vector<ManItem> items, std::vector<ManItem> extra) {
    items.insert(items.end(), extra.begin(), extra.end());
    return items;
  };
  o->files["talvex"] = with(config, {log, db});
  o->files["talvex init config"] = {
      config[0],
      config[1],
      {"/etc/talvex/talvex.yaml",
       "Written with the default settings, or the file that --path names instead; an existing file is replaced only with --force. Missing folders are created."},
      log,
  };
  o->files["talvex init database"] = with(config, {log, db_created});
  o->files["talvex tmpl render"] = with(config, {
      log,
      {"/etc/auto.master", "Written by the built-in autofs template at this path whatever --output says, since the template gives it as an absolute path; only relative paths of a template are placed below the --output root."},
      {"/etc/auto.share", "Written by the built-in autofs template at this path whatever --output says (an absolute path, as for /etc/auto.master)."},
  });
  o->files["talvex tmpl dump"] = with(config, {
      log,
      {"NAME.yaml", "The exported template, in the working directory unless --output names another file."},
  });
  o->files["talvex soft install"] = with(config, {
      log,
      {"/opt/talvex/software", "The default installation prefix of source and binary-archive installs (--prefix)."},
  });
}

void addEnvironment(talvex::cli::ManOptions* o) {
  o->environment["talvex"] = {
      {"TALVEX_SECTION_KEY",
       "Overrides the configuration key KEY of section SECTION (db, log or cluster) when set and not empty, for example TALVEX_DB_TYPE or TALVEX_DB_PATH."},
      {"HOME", "Where ~/.talvex.yaml is looked for."},
      {"NO_COLOR", "When set and not empty, console lines carry no colour (as with --no-color)."},
      {"TERM", "When it is dumb, console lines carry no colour; they carry none either when standard output is not a terminal."},
  };
  o->environment["talvex soft install"] = {
      {"PATH", "Searched for apt-get, yum or dnf and for the build tools of source installs."},
      {"TMPDIR", "Where source installs unpack and build (default /tmp)."},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string date = "1970-01-01";
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--date" && i + 1 < argc) {
      date = argv[++i];
    } else if (dir.empty() && !arg.empty() && arg[0] != '-') {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: talvex-docgen [--date YYYY-MM-DD] DIR\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: talvex-docgen [--date YYYY-MM-DD] DIR\n");
    return 2;
  }

  talvex::cli::ManOptions opts;
  opts.section = "8";
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  opts.date = talvex::cli::ManDate(epoch != nullptr ? epoch : "", date);
  opts.source = std::string("talvex ") + TALVEX_VERSION;
  opts.manual = "talvex Manual";
  opts.exit_status = {
      {"0", "The command succeeded, or help was printed."},
      {"1", "The command line was refused, the command failed, the log could not be opened, or a command that needs root was run by another user."},
  };
  addFiles(&opts);
  addEnvironment(&opts);

  auto root = talvex::cmd::NewRootCmd();
  if (talvex::Error e = talvex::cli::GenerateManPages(*root, opts, dir)) {
    std::fprintf(stderr, "talvex-docgen: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
