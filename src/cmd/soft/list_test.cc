/*
 * Checks what list and show print for installs made by the real install action, and the argument
 * counts of the soft commands. The first test builds on its own steps: an empty database, two
 * installs, then a damaged row, so moving a check changes what it sees. The second goes through
 * the command tree and needs no fixture.
 */
#include "cmd/soft/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/soft/records_fixture.h"
#include "cmd/soft/show.h"
#include "cmd/test_tree.h"

namespace talvex::cmd::soft {
namespace {

using SoftListTest = testing::RecordsFixture;

// list and show read what install recorded; the dates and the user are the
// run's own, so the rows are compared with them put in.
TEST_F(SoftListTest, ListAndShowWhatWasRecorded) {
  // Each call gets a new session, so the listing comes from the database and not from state an
  // earlier command left in memory.
  auto list = [&](const std::string& format) {
    return Capture([&](std::FILE* out) {
      ListOptions o;
      o.format = format;
      o.out = out;
      return runList(o, *NewSession());
    });
  };
  EXPECT_EQ(list("table").text, "") << "no rows: an info line instead of a header alone";
  EXPECT_EQ(list("json").text, "[]\n");

  InstallOptions bin = Install("app", "binary", BinaryArchive("app", "hi"));
  bin.version = "1.0";
  ASSERT_FALSE(runInstall(bin, *NewSession()));
  // The second install has neither version nor modulefile, to cover the null values.
  InstallOptions plain = Install("tool", "binary", BinaryArchive("tool", "t"));
  plain.no_module = true;
  ASSERT_FALSE(runInstall(plain, *NewSession()));

  talvex::test::SQLiteProbe probe(db_.file());
  const std::string date = probe.One("SELECT install_date FROM software WHERE name = 'app'");
  const std::string tdate = probe.One("SELECT install_date FROM software WHERE name = 'tool'");
  const std::string app = SoftwareRoot() + "/app/1.0", tool = SoftwareRoot() + "/tool";
  // A null is an empty field in CSV, hence "tool,,binary" and the trailing comma. The user can be
  // spelled out as root because the fixture skips the test for anyone else.
  EXPECT_EQ(list("csv").text,
            "name,version,method,prefix,installed,user,modulefile\n"
            "app,1.0,binary," +
                app + "," + date + ",root," + ModuleRoot() +
                "/app/1.0\n"
                "tool,,binary," +
                tool + "," + tdate + ",root,\n");
  // The modulefile is the last column, so its null has no comma after it, unlike the version's.
  const std::string json = list("json").text;
  EXPECT_NE(json.find("    \"version\": null,\n"), std::string::npos) << json;
  EXPECT_NE(json.find("    \"modulefile\": null\n"), std::string::npos) << json;

  auto show = [&](const std::string& name, const std::string& format) {
    return Capture([&](std::FILE* out) {
      ShowOptions o;
      o.name = name;
      o.format = format;
      o.out = out;
      o.record_paths = Paths();
      return runShow(o, *NewSession());
    });
  };
  // The manifest figures follow from BinaryArchive: two files, the script with 18 bytes
  // ("#!/bin/sh\n" is 10, "echo hi\n" is 8) and the README with 4 ("app\n"), make 22 bytes.
  // Changing the fixture's texts changes this sum.
  const std::string yaml = show("app", "yaml").text;
  for (const std::string& want : std::vector<std::string>{
           "name: app\npathversion: \"1.0\"\nfullversion: \"1.0\"\ninstall_method: binary\n",
           "install_path: " + app + "\n", "modulefile: " + ModuleRoot() + "/app/1.0\n",
           "manifest:\n  path: " + ManifestDir() +
               "/app.manifest\n  files: 2\n  dirs: 4\n  links: 0\n"
               "  others: 0\n  bytes: 22\nbuild_log: null\n"}) {
    EXPECT_NE(yaml.find(want), std::string::npos) << want << "\nin:\n" << yaml;
  }
  EXPECT_NE(show("tool", "json").text.find("  \"modulefile\": null,\n"), std::string::npos);

  // A manifest that is not the row's is shown as such, not summed up.
  ASSERT_EQ(probe.Exec("UPDATE software SET env_vars = '{}' WHERE name = 'tool'"), "");
  // Only the row was changed and the manifest file is still on disk, so the error must come from
  // comparing the two.
  const std::string damaged = show("tool", "yaml").text;
  EXPECT_NE(damaged.find("manifest:\n  path: " + ManifestDir() + "/tool.manifest\n  error: "),
            std::string::npos)
      << damaged;

  struct Case {
    const char* name;
    Output got;
    const char* err;
  };
  // The commands run while this array is filled; the loop only compares their results.
  const Case cases[] = {
      {"list in an unknown format", list("xml"),
       "不支持的输出格式: xml (可选: table, json, yaml, csv)"},
      {"show offers no table", show("app", "table"), "不支持的输出格式: table (可选: yaml, json)"},
      {"show of an unknown name", show("nosuch", "yaml"), "未找到已安装的软件: nosuch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.error.message(), c.err) << c.name;
    // A refused command must leave the output empty, so that a script never reads half a result.
    EXPECT_EQ(c.got.text, "") << c.name;
  }
}

// The argument counts, checked by the parser before any action.
TEST(SoftCommandsTest, ArgumentCounts) {
  struct Case {
    cli::Args args;
    const char* err;
  };
  const Case cases[] = {
      {{"soft", "list", "x"}, "accepts 0 arg(s), received 1"},
      {{"soft", "show"}, "accepts 1 arg(s), received 0"},
      {{"soft", "verify", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"soft", "remove"}, "accepts 1 arg(s), received 0"},
      {{"soft", "remove", "a", "b", "--yes"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    // A new tree for each case, because a command keeps its parsed options between runs.
    talvex::test::TestTree tree;
    EXPECT_EQ(tree.Run(c.args).error.message(), c.err) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace talvex::cmd::soft
