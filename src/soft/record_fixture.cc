/*
 * Sets up what tests of installation records share: a scratch database with an open connection,
 * software, manifest and module directories under the same scratch root, and small things to
 * install. A test makes a source folder or a binary archive, names it in a Request, and afterwards
 * reads the outcome through Row and Leftovers, which give plain strings to compare.
 */
#include "soft/record_fixture.h"

#include <sys/stat.h>

#include <vector>

#include "soft/tree.h"
#include "util/fs.h"

namespace talvex::soft::testing {

namespace {

// Cuts at each single space, so a file name that itself holds a space comes out as two entries.
std::vector<std::string> Split(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < names.size()) {
    size_t sp = names.find(' ', start);
    if (sp == std::string::npos) sp = names.size();
    out.push_back(names.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

}  // namespace

void RecordFixture::SetUp() {
  ASSERT_FALSE(db_.Create());
  auto conn = db::SQLiteConnection::Open(db_.file());
  ASSERT_TRUE(conn) << conn.error().message();
  // A failed ASSERT returns from SetUp, so `conn` holds a connection by now.
  conn_ = std::move(*conn);
  const std::string root = db_.root().path();
  options_.paths.software_root = root + "/opt/talvex/software";
  options_.paths.manifest_dir = root + "/var/lib/talvex/software";
  ctx_.ModuleRoot = root + "/opt/talvex/modulefiles";
  ctx_.Jobs = 2;
}

std::string RecordFixture::SourceFolder(const std::string& dir, const std::string& text) {
  const std::string src = tmp_ / dir;
  // PREFIX given on make's command line overrides the default here. `text` lands inside a quoted
  // printf format within a recipe, so it must hold no quote, percent or dollar sign; "one" yields
  // a script that runs "echo one".
  WriteFile(src + "/Makefile",
            "PREFIX = $(CURDIR)/default\n"
            "all: app\n"
            "app:\n\tprintf '#!/bin/sh\\necho " + text + "\\n' > app\n"
            "install: app\n\tmkdir -p $(PREFIX)/bin $(PREFIX)/lib\n"
            "\tcp app $(PREFIX)/bin/app\n\tchmod 755 $(PREFIX)/bin/app\n"
            "\techo lib > $(PREFIX)/lib/libapp.txt\n");
  return src;
}

std::string RecordFixture::BinaryArchive(const std::string& file, const std::string& text) {
  const std::string path = tmp_ / file;
  // Mode 493 is octal 0755 in decimal, as JSON has no octal numbers. `text` is pasted into the
  // JSON unescaped, so it must hold no quote or backslash.
  EXPECT_TRUE(MakeArchive(path, R"([{"name": "app-1/bin/app", "mode": 493, "data": ")" + text +
                                    R"("}, {"name": "app-1/share/man/man1/app.1", "data": "x"}])"));
  return path;
}

InstallRequest RecordFixture::Request(const std::string& method, const std::string& source,
                                      const std::string& version) const {
  InstallRequest req;
  req.name = "app";
  req.version = version;
  req.method = method;
  req.source = source;
  return req;
}

std::string RecordFixture::Row(const std::string& columns, const std::string& name) {
  talvex::test::SQLiteProbe probe(db_.file());
  return probe.One("SELECT " + columns + " FROM software WHERE name = '" + name + "'");
}

std::string RecordFixture::Leftovers() {
  std::string records;
  for (const std::string& n : Split(ListDir(options_.paths.manifest_dir))) {
    // The lock file outlives each run, since NameLock never unlinks it, so it does not count as a
    // leftover.
    if (n != ".app.lock" && n != "app.failed.log") records += (records.empty() ? "" : " ") + n;
  }
  std::string out = "records: " + records;
  out += "; modules: " + ListDir(ctx_.ModuleRoot);
  for (const std::string& sub : {std::string("app")}) {
    const std::string dir = ctx_.ModuleRoot + "/" + sub;
    struct stat st;
    // This part appears only when the directory exists, so a test can tell an empty app directory
    // from one that is gone.
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out += "; app/: " + ListDir(dir);
  }
  return out;
}

}  // namespace talvex::soft::testing
