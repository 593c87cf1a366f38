/*
 * Sets up scratch installs for the tests of the soft commands. SetUp creates the database and a
 * configuration naming it; sessions and options made afterwards point there and at scratch
 * folders, so real records stay untouched. The archive and source makers supply small packages,
 * and Capture returns what a command printed.
 */
#include "cmd/soft/records_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/test_tree.h"

namespace talvex::cmd::soft::testing {

namespace stdfs = std::filesystem;

void RecordsFixture::SetUp() {
  // A skip in SetUp also keeps the test body from running.
  if (geteuid() != 0) GTEST_SKIP() << "installs and removals want the superuser";
  ASSERT_FALSE(db_.Create()) << "the scratch database";
  config_ = db_.root().Write("talvex.yaml", "db:\n  path: " + db_.dir() + "\n  name: talvex.db\n");
  stdfs::create_directories(ManifestDir());
}

std::unique_ptr<Session> RecordsFixture::NewSession() const {
  return talvex::test::SessionFor(config_);
}

talvex::soft::RecordPaths RecordsFixture::Paths() const {
  talvex::soft::RecordPaths p;
  p.software_root = SoftwareRoot();
  p.manifest_dir = ManifestDir();
  return p;
}

// Skips the parser, so no flag counts as given and the install goes to its own folder below the
// scratch root. Any type but "binary" puts the source into src_path.
InstallOptions RecordsFixture::Install(const std::string& name, const std::string& type,
                                       const std::string& source) const {
  InstallOptions o;
  o.name = name;
  o.type = type;
  (type == "binary" ? o.bin_path : o.src_path) = source;
  o.module_root = ModuleRoot();
  o.record_paths = Paths();
  return o;
}

std::string RecordsFixture::BinaryArchive(const std::string& name, const std::string& text) const {
  const std::string top = dir_ / ("pkg/" + name + "-1.0");
  dir_.Write("pkg/" + name + "-1.0/bin/" + name, "#!/bin/sh\necho " + text + "\n", 0755);
  dir_.Write("pkg/" + name + "-1.0/share/doc/README", name + "\n");
  const std::string archive = dir_ / (name + ".tar.gz");
  // With -C the archive's entries start at the package folder, such as app-1.0/, and not at the
  // scratch path.
  const std::string cmd =
      "tar -C '" + (dir_ / "pkg") + "' -czf '" + archive + "' '" + name + "-1.0'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return archive;
}

// Make fills in PREFIX and EXTRA from its command line, where the last setting of a variable wins:
// EXTRA=one, then EXTRA=two words leaves "two words" in share/args.
std::string RecordsFixture::SourceFolder(const std::string& name, const std::string& text) const {
  const std::string rel = "src-" + name;
  dir_.Write(rel + "/Makefile", "all:\n\tprintf '#!/bin/sh\\necho " + text + "\\n' > " + name +
                                    "\ninstall:\n\tmkdir -p $(PREFIX)/bin $(PREFIX)/share\n\tcp " +
                                    name + " $(PREFIX)/bin/" + name +
                                    "\n\tchmod 755 $(PREFIX)/bin/" + name +
                                    "\n\techo '$(EXTRA)' > $(PREFIX)/share/args\n");
  return dir_ / rel;
}

RecordsFixture::Output RecordsFixture::Capture(const std::function<Error(std::FILE*)>& run) const {
  const std::string file = dir_ / "captured";
  std::FILE* out = std::fopen(file.c_str(), "w");
  EXPECT_NE(out, nullptr) << file;
  if (out == nullptr) return {Error("no stream"), ""};
  Output o;
  o.error = run(out);
  // Closing flushes the stream, so the file is complete before it is read back.
  std::fclose(out);
  o.text = Read(file);
  return o;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string RecordsFixture::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace talvex::cmd::soft::testing
