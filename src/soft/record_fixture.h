// A head node in a scratch folder for the tests of recorded installs: the
// cluster database with its schema, the software, manifest and modulefile
// folders at their usual places below the scratch root, and small projects
// to install.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/sqlite_connection.h"
#include "soft/recorded_install.h"
#include "soft/test_support.h"
#include "testing/database.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::soft::testing {

class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // A source folder whose Makefile (no configure) installs bin/NAME
  // printing `text`, and lib/ with one file; PREFIX comes from make.
  std::string SourceFolder(const std::string& dir, const std::string& text);
  // A binary archive (python3 builds it) with bin/app holding `text`.
  std::string BinaryArchive(const std::string& file, const std::string& text);

  InstallRequest Request(const std::string& method, const std::string& source,
                         const std::string& version = "1.0") const;
  Error Install(const InstallRequest& req) { return InstallAndRecord(*conn_, req, ctx_, options_); }

  // One column list of the row of `name` ("<no row>" when there is none).
  std::string Row(const std::string& columns, const std::string& name = "app");
  // What lies in the manifest folder and the module root, for checks that
  // a failure left nothing behind: all but the name's lock and the log of
  // a failed build, which stay by design.
  std::string Leftovers();

  std::string Prefix(const std::string& version = "1.0") const {
    return options_.paths.software_root + "/app" + (version.empty() ? "" : "/" + version);
  }
  std::string Modulefile(const std::string& version = "1.0") const {
    return ctx_.ModuleRoot + "/app" + (version.empty() ? "" : "/" + version);
  }

  talvex::test::TestDatabase db_;
  ::talvex::test::ScratchDir tmp_;
  ::talvex::test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
  std::unique_ptr<db::SQLiteConnection> conn_;
  InstallContext ctx_;
  RecordOptions options_;
};

}  // namespace talvex::soft::testing
