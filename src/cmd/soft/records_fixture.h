// A head node in a scratch folder for the tests of the soft commands: the
// cluster database with its schema, named by a configuration file, the
// software, manifest and modulefile folders below the scratch root, and
// small things to install.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cmd/session.h"
#include "cmd/soft/install.h"
#include "testing/database.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd::soft::testing {

class RecordsFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // A session over the scratch database, as the start-up hook makes it.
  std::unique_ptr<Session> NewSession() const;

  // The options of an install of `name` from `source` by `type`, with every
  // fixed place moved below the scratch root.
  InstallOptions Install(const std::string& name, const std::string& type,
                         const std::string& source) const;
  talvex::soft::RecordPaths Paths() const;

  // A tar.gz archive whose single top folder holds bin/NAME (a script
  // printing `text`) and share/doc/README.
  std::string BinaryArchive(const std::string& name, const std::string& text) const;
  // A folder whose Makefile (no configure) installs bin/NAME printing
  // `text`, and writes the value of EXTRA it was given to share/args.
  std::string SourceFolder(const std::string& name, const std::string& text) const;

  // What `run` wrote to the stream it is handed, and what it returned.
  struct Output {
    Error error;
    std::string text;
  };
  Output Capture(const std::function<Error(std::FILE*)>& run) const;

  // A file's text ("" when it cannot be read).
  static std::string Read(const std::string& path);

  std::string SoftwareRoot() const { return dir_ / "opt/talvex/software"; }
  std::string ModuleRoot() const { return dir_ / "opt/talvex/modulefiles"; }
  std::string ManifestDir() const { return dir_ / "var/lib/talvex/software"; }

  talvex::test::ScopedEnv type_{"TALVEX_DB_TYPE", std::nullopt};
  talvex::test::ScopedEnv path_{"TALVEX_DB_PATH", std::nullopt};
  talvex::test::ScopedEnv name_{"TALVEX_DB_NAME", std::nullopt};
  talvex::test::ScopedUmask mask_{022};
  talvex::test::TestDatabase db_;
  talvex::test::ScratchDir dir_;
  talvex::test::ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
  std::string config_;
};

}  // namespace talvex::cmd::soft::testing
