/*
 * Runs real installs in a scratch folder and compares the whole outcome: row, tree, manifest,
 * modulefile, log and error texts. The cases cover plain binary and source installs, requests
 * refused before a build, replacement under Force, failures at each recording step, and prefixes
 * that hold files of others. A test sets up the fixture's ctx_ and options_, calls Install and
 * looks at the disk and the database. Several tests install more than once in the same scratch
 * folder, so a setting such as Force or Sha256 carries over until it is changed.
 */
#include "soft/recorded_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "soft/crypto.h"
#include "soft/installs.h"
#include "soft/manifest.h"
#include "soft/record_fixture.h"
#include "soft/tree.h"
#include "testing/database.h"
#include "util/command_exists.h"
#include "util/fs.h"
#include "testing/scoped.h"

namespace talvex::soft {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

class RecordedInstallTest : public testing::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    // A skip in SetUp keeps the test body from running, so no test has to ask for make itself.
    if (!util::CommandExists("make")) GTEST_SKIP() << "make is not installed";
  }
  void NeedPython() {
    if (!testing::HasPython()) GTEST_SKIP() << "python3 is needed to build test archives";
  }
};

TEST_F(RecordedInstallTest, BinaryInstallWritesEveryColumn) {
  NeedPython();
  const std::string archive = BinaryArchive("app.tar.gz", "v1");
  ctx_.Notes = "for the chemists";
  ::talvex::test::ScopedEnv sudo("SUDO_USER", "alice");
  // SUDO_USER is set for this install, and the row has to name that user.
  const Error err = Install(Request("binary", archive));
  ASSERT_FALSE(err) << err.message();

  // Hashed here independently: the test sets no Sha256, yet the archive's digest must be in the
  // row.
  Result<std::string> sum = HashFile(archive);
  ASSERT_TRUE(sum);
  EXPECT_EQ(Row("name, pathversion, fullversion, install_method, source_url, source_checksum, "
                "source_checksum_type, configure_params, make_params, make_install_params, "
                "install_path, is_installed, install_user, notes"),
            "app|1.0|1.0|binary|" + archive + "|" + *sum + "|sha256|NULL|NULL|NULL|" + Prefix() +
                "|1|alice|for the chemists");
  EXPECT_THAT(Row("install_date"),
              MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9][+-][0-9][0-9]:[0-9][0-9])"));
  // The comparison is made by SQLite, which prints 1 for true.
  EXPECT_EQ(Row("install_date = updated_date"), "1");

  // The modulefile and the variables it sets, both kept with the row.
  const std::string env = Row("env_vars");
  EXPECT_THAT(env, HasSubstr(R"("modulefile":")" + Modulefile() + R"(")"));
  EXPECT_THAT(env, HasSubstr(R"("APP_ROOT":")" + Prefix() + R"(","PATH":[")" + Prefix() + "/bin\"]"));
  EXPECT_THAT(env, HasSubstr(R"("MANPATH":[")" + Prefix() + "/share/man\"]"));
  EXPECT_THAT(ReadFile(Modulefile()), HasSubstr("prepend-path PATH " + Prefix() + "/bin\n"));
  EXPECT_EQ(ReadFile(Prefix() + "/bin/app"), "v1");

  Result<VerifyReport> verify = VerifyInstall(*conn_, options_.paths, "app");
  ASSERT_TRUE(verify) << verify.error().message();
  EXPECT_TRUE(verify->clean());
  // No pending file is left over: one manifest, and one version in the name's module folder.
  EXPECT_EQ(Leftovers(), "records: app.manifest; modules: app; app/: 1.0");
}

TEST_F(RecordedInstallTest, SourceInstallRecordsItsArgumentsAndKeepsTheLog) {
  // A configure that records what it was given into the Makefile.
  const std::string src = tmp_ / "src";
  // The script picks the prefix out of its arguments, writes it and the full argument list at the
  // top of the Makefile, and appends the template. The installed bin/app can then show what
  // configure was given.
  WriteFile(src + "/configure",
            "#!/bin/sh\nfor a in \"$@\"; do case $a in --prefix=*) p=${a#--prefix=};; esac; done\n"
            "printf 'PREFIX = %s\\nCONF = %s\\n' \"$p\" \"$*\" > Makefile\ncat Makefile.in >> Makefile\n",
            0755);
  // FLAVOUR has no value in the template, so "mint" in bin/app proves that MakeArgs reach `make
  // install` as well as `make`.
  WriteFile(src + "/Makefile.in",
            "all:\n\t@echo building with $(FLAVOUR)\n\t@echo a warning >&2\n"
            "install:\n\tmkdir -p $(PREFIX)/bin\n\techo '$(CONF) $(FLAVOUR)' > $(PREFIX)/bin/app\n");
  // The second argument holds a space: it must stay one argument and come out as one string of the
  // JSON array.
  ctx_.ConfigureArgs = {"--enable-fast", "--with-x=a b"};
  ctx_.MakeArgs = {"FLAVOUR=mint"};
  // With no version, prefix and modulefile are both named just app, without a folder level for
  // versions, and pathversion is NULL.
  InstallRequest req = Request("source", src, "");
  const Error err = Install(req);
  ASSERT_FALSE(err) << err.message();

  const std::string prefix = Prefix("");
  EXPECT_EQ(ReadFile(prefix + "/bin/app"),
            "--prefix=" + prefix + " --enable-fast --with-x=a b mint\n");
  // A source folder has no checksum, hence the NULL. The job count is recorded for make but not
  // for make install, while FLAVOUR appears in both lists.
  EXPECT_EQ(Row("pathversion, source_url, source_checksum, configure_params, make_params, "
                "make_install_params"),
            "NULL|" + src + "|NULL|[\"--prefix=" + prefix +
                R"(","--enable-fast","--with-x=a b"]|["-j2","FLAVOUR=mint"]|["install","FLAVOUR=mint"])");
  // The build's output went to the terminal and to the log beside the
  // manifest.
  const std::string log = ReadFile(options_.paths.manifest_dir + "/app.log");
  EXPECT_THAT(log, HasSubstr("正在执行 make: "));
  EXPECT_THAT(log, HasSubstr("building with mint\n"));
  // The warning is echoed to stderr, so this line shows that the log holds both streams.
  EXPECT_THAT(log, HasSubstr("a warning\n"));
  EXPECT_THAT(ReadFile(Modulefile("")), HasSubstr("module-whatis app\n"));
}

TEST_F(RecordedInstallTest, MakeArgumentsNameTheTargetAndThePrefix) {
  // Laid out like Lua's top Makefile: the platform is a target, the
  // prefix is INSTALL_TOP, and a plain `make` only says what to type.
  const std::string src = tmp_ / "lua";
  WriteFile(src + "/Makefile",
            "PLAT = guess\nINSTALL_TOP = $(CURDIR)/usr-local\n"
            "all: $(PLAT)\n"
            "guess:\n\t@echo 'Please do make PLATFORM'; exit 1\n"
            "linux:\n\techo lua > lua\n"
            "install:\n\tmkdir -p $(INSTALL_TOP)/bin\n\tcp lua $(INSTALL_TOP)/bin/lua\n");
  // The recipe exits with 1, but make itself ends with 2 when a recipe fails, and that is the
  // status reported.
  EXPECT_EQ(Install(Request("source", src, "5.4.6")).message(), "源码编译失败 (make): exit status 2");
  EXPECT_EQ(Row("name"), "<no row>");
  EXPECT_FALSE(Exists(Prefix("5.4.6")));

  // This Makefile does not know PREFIX, so the caller has to pass the install's own prefix under
  // the name it uses.
  ctx_.MakeArgs = {"linux", "INSTALL_TOP=" + Prefix("5.4.6")};
  const Error err = Install(Request("source", src, "5.4.6"));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadFile(Prefix("5.4.6") + "/bin/lua"), "lua\n");
  // The Makefile's default would install inside the source folder; its absence shows that
  // INSTALL_TOP was overridden for the install step too.
  EXPECT_FALSE(Exists(src + "/usr-local"));
}

TEST_F(RecordedInstallTest, RecordedNameIsRefusedUnlessForced) {
  const Error first = Install(Request("source", SourceFolder("v1", "one")));
  ASSERT_FALSE(first) << first.message();
  // id comes first, so the text up to the first bar can be compared again after the replacement.
  const std::string before = Row("id, install_date, install_path, env_vars");

  EXPECT_EQ(Install(Request("source", SourceFolder("v2", "two"), "2.0")).message(),
            "软件已安装: app 1.0 (使用 --force 覆盖)");
  EXPECT_EQ(Row("id, install_date, install_path, env_vars"), before);
  EXPECT_FALSE(Exists(Prefix("2.0")));

  // Replaced together: the tree, the modulefile and the row.
  ctx_.Force = true;
  const Error second = Install(Request("source", SourceFolder("v2", "two"), "2.0"));
  ASSERT_FALSE(second) << second.message();
  // The same id means that the row was updated in place, not deleted and inserted anew.
  EXPECT_EQ(Row("id, pathversion, install_path"), before.substr(0, before.find('|')) + "|2.0|" + Prefix("2.0"));
  EXPECT_FALSE(Exists(Prefix("1.0")));
  EXPECT_FALSE(Exists(Modulefile("1.0")));
  EXPECT_TRUE(Exists(Modulefile("2.0")));
  EXPECT_THAT(ReadFile(Prefix("2.0") + "/bin/app"), HasSubstr("two"));

  // The same version again: the tree in its place is swapped.
  const Error third = Install(Request("source", SourceFolder("v3", "three"), "2.0"));
  ASSERT_FALSE(third) << third.message();
  EXPECT_THAT(ReadFile(Prefix("2.0") + "/bin/app"), HasSubstr("three"));
  Result<VerifyReport> verify = VerifyInstall(*conn_, options_.paths, "app");
  ASSERT_TRUE(verify) << verify.error().message();
  EXPECT_TRUE(verify->clean());
  // Neither version 1.0 nor a tree set aside during the swap is left beside the new one.
  EXPECT_EQ(testing::ListDir(options_.paths.software_root + "/app"), "2.0");
}

TEST_F(RecordedInstallTest, ChecksumIsCheckedBeforeAnythingIsUnpacked) {
  NeedPython();
  const std::string archive = BinaryArchive("app.tar.gz", "v1");
  Result<std::string> sum = HashFile(archive);
  ASSERT_TRUE(sum);
  const std::string wrong(64, 'a');
  struct Case {
    std::string method;
    std::string sha;
    std::string want;  // empty: installs
  };
  // The first two digests are well formed but wrong, so the archive has to be hashed to refuse
  // them. The other three fail as text: 3 characters, 65 characters, and 64 with a g, which is no
  // hex digit.
  const std::vector<Case> cases = {
      {"binary", wrong, "校验和不匹配: 期望 " + wrong + ", 实际 " + *sum + ": " + archive},
      {"source", wrong, "校验和不匹配: 期望 " + wrong + ", 实际 " + *sum + ": " + archive},
      {"binary", "abc", "--sha256 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): abc"},
      {"binary", *sum + "0", "--sha256 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): " + *sum + "0"},
      {"binary", std::string(63, 'a') + "g", "--sha256 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): " + std::string(63, 'a') + "g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.sha);
    ctx_.Sha256 = c.sha;
    EXPECT_EQ(Install(Request(c.method, archive)).message(), c.want);
    EXPECT_EQ(Row("name"), "<no row>");
    EXPECT_FALSE(Exists(options_.paths.software_root));
    // The fixture points TMPDIR at the scratch folder, so an unpack or build folder left behind
    // would show up in this listing.
    EXPECT_EQ(testing::ListDir(tmp_.path()), "app.tar.gz") << "no build folder";
  }
  // Upper case is the same digest.
  std::string upper = *sum;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  ctx_.Sha256 = upper;
  const Error err = Install(Request("binary", archive));
  ASSERT_FALSE(err) << err.message();
  // The row holds the lower case form although upper case was given.
  EXPECT_EQ(Row("source_checksum"), *sum);

  ctx_.Sha256 = *sum;
  // app is installed by now; without Force the request would be refused for that before the digest
  // is considered.
  ctx_.Force = true;
  EXPECT_EQ(Install(Request("source", SourceFolder("src", "x"))).message(),
            "--sha256 只能校验压缩包, " + (tmp_ / "src") + " 是目录");
}

TEST_F(RecordedInstallTest, DownloadIsCheckedAndRecordedWithoutCredentials) {
  NeedPython();
  const std::string www = tmp_ / "www";
  ASSERT_FALSE(util::MakeDirs(www));
  ASSERT_TRUE(testing::MakeArchive(
      www + "/app-1.0.tar.gz",
      R"([{"name": "app-1.0/Makefile", "data": "all:\ninstall:\n\tmkdir -p $(PREFIX)/bin\n\techo hi > $(PREFIX)/bin/app\n"}])"));
  Result<std::string> sum = HashFile(www + "/app-1.0.tar.gz");
  ASSERT_TRUE(sum);
  // The two variables below ask for direct connections, so that a proxy set on the machine does
  // not take the requests for 127.0.0.1.
  testing::LocalServer server(testing::kFolderServer, www, tmp_ / "port");
  ASSERT_FALSE(server.port().empty()) << "the local HTTP server did not start";
  ::talvex::test::ScopedEnv no_proxy("no_proxy", "*");
  ::talvex::test::ScopedEnv no_proxy_upper("NO_PROXY", "*");
  const std::string host = "127.0.0.1:" + server.port();
  // The URL carries a user and a password so that their absence can be checked in both places they
  // could leak to: the error text and source_url.
  const std::string url = "http://admin:secret@" + host + "/app-1.0.tar.gz";

  // Well formed but not the archive's digest, so the failure comes from comparing the download and
  // not from parsing the option.
  ctx_.Sha256 = std::string(64, '0');
  const Error bad = Install(Request("source", url));
  EXPECT_EQ(bad.message(), "校验和不匹配: 期望 " + ctx_.Sha256 + ", 实际 " + *sum +
                               ": http://***@" + host + "/app-1.0.tar.gz");
  EXPECT_EQ(Row("name"), "<no row>");
  EXPECT_FALSE(Exists(options_.paths.software_root));

  ctx_.Sha256 = *sum;
  const Error err = Install(Request("source", url));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Row("source_url, source_checksum"),
            "http://***@" + host + "/app-1.0.tar.gz|" + *sum);
  EXPECT_EQ(ReadFile(Prefix() + "/bin/app"), "hi\n");
}

// Each point of failure after the build: the old row, tree and modulefile
// stay as they were, and nothing new is left behind.
TEST_F(RecordedInstallTest, FailureAtEachPointLeavesTheOldInstall) {
  NeedPython();
  const std::vector<std::string> methods = {"binary", "source"};
  // The first three are the names Keeper passes to the fault hook; "trigger" is this test's own
  // and makes the database itself fail. Two methods, new or replacing, and four steps give 16
  // rounds.
  const std::vector<std::string> steps = {"manifest", "modulefile", "database", "trigger"};
  for (const std::string& method : methods) {
    for (const bool replacing : {false, true}) {
      for (const std::string& step : steps) {
        SCOPED_TRACE(method + (replacing ? " replacing, " : " new, ") + step);
        talvex::test::SQLiteProbe probe(db_.file());
        // Each round starts without rows, trees, modulefiles or manifests, so that its leftovers
        // cannot come from the round before.
        ASSERT_EQ(probe.Exec("DELETE FROM software; DROP TRIGGER IF EXISTS fail"), "");
        ASSERT_FALSE(RemoveAll(options_.paths.software_root));
        ASSERT_FALSE(RemoveAll(ctx_.ModuleRoot));
        ASSERT_FALSE(RemoveAll(options_.paths.manifest_dir));
        // Cleared before the old install is made, which has to succeed; the fault of the previous
        // round would still be set.
        options_.fault = nullptr;
        ctx_.Force = false;
        const auto source = [&](const std::string& text) {
          return method == "binary" ? BinaryArchive(text + ".tar.gz", text)
                                    : SourceFolder(text, text);
        };
        if (replacing) {
          const Error old = Install(Request(method, source("old")));
          ASSERT_FALSE(old) << old.message();
        }
        // Taken before the failing install. In a round without an old install these values record
        // that nothing is there, and the same comparisons below then prove that nothing was added.
        const std::string row = Row("*");
        const std::string manifest = ReadFile(options_.paths.manifest_dir + "/app.manifest");
        const std::string module = ReadFile(Modulefile());
        const std::string leftovers = Leftovers();

        ctx_.Force = replacing;
        if (step == "trigger") {
          // A real failure of the engine, at the INSERT or the UPDATE.
          ASSERT_EQ(probe.Exec("CREATE TRIGGER fail BEFORE UPDATE ON software BEGIN "
                               "SELECT RAISE(ABORT, 'disk on fire'); END"),
                    "");
          ASSERT_EQ(probe.Exec("CREATE TRIGGER fail2 BEFORE INSERT ON software BEGIN "
                               "SELECT RAISE(ABORT, 'disk on fire'); END"),
                    "");
        } else {
          options_.fault = [&](std::string_view at) {
            return at == step ? Error("injected") : Error();
          };
        }
        // Same name and version as the old install, so the new tree is aimed at the very prefix
        // the old one occupies.
        const Error err = Install(Request(method, source("new")));
        // Dropped before the result is checked, so that a trigger does not block the installs of
        // later rounds.
        ASSERT_EQ(probe.Exec("DROP TRIGGER IF EXISTS fail; DROP TRIGGER IF EXISTS fail2"), "");
        ASSERT_TRUE(err);
        // Only an error from writing the row gets this prefix and the note about undoing; the
        // manifest and modulefile faults strike earlier, in Prepare.
        if (step == "database" || step == "trigger") {
          EXPECT_THAT(err.message(), HasSubstr("写入安装记录失败: "));
          EXPECT_THAT(err.message(), HasSubstr("; 安装已撤销"));
        }
        EXPECT_EQ(Row("*"), row);
        EXPECT_EQ(Leftovers(), leftovers);
        EXPECT_EQ(ReadFile(options_.paths.manifest_dir + "/app.manifest"), manifest);
        EXPECT_EQ(ReadFile(Modulefile()), module);
        if (replacing) {
          EXPECT_THAT(ReadFile(Prefix() + "/bin/app"), HasSubstr("old"));
          Result<VerifyReport> verify = VerifyInstall(*conn_, options_.paths, "app");
          ASSERT_TRUE(verify) << verify.error().message();
          EXPECT_TRUE(verify->clean());
        } else {
          EXPECT_FALSE(Exists(Prefix()));
          // Not even the name's folder, the parent of the version, may stay below the software
          // root.
          EXPECT_EQ(testing::ListDir(options_.paths.software_root), "");
        }
      }
    }
  }
}

TEST_F(RecordedInstallTest, SharedPrefixManifestHoldsOnlyWhatTheInstallWrote) {
  // /usr/local as found on a head node: files of others in folders the
  // install writes into too.
  const std::string shared = tmp_ / "usr-local";
  WriteFile(shared + "/bin/other", "other");
  // The install overwrites this file, so it becomes the install's own; the other two are never
  // written to and must stay out of the manifest.
  WriteFile(shared + "/lib/libapp.txt", "old lib\n");
  WriteFile(shared + "/share/doc", "doc");
  InstallRequest req = Request("source", SourceFolder("src", "x"));
  req.prefix = shared;
  const Error err = Install(req);
  ASSERT_FALSE(err) << err.message();

  Result<Manifest> manifest = ReadManifest(options_.paths.manifest_dir + "/app.manifest");
  ASSERT_TRUE(manifest) << manifest.error().message();
  std::vector<std::string> paths;
  for (const ManifestEntry& e : *manifest) paths.push_back(e.path);
  // No folder is listed, since bin and lib were there before, and no "." either, so the prefix is
  // not taken for a tree the install owns.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/app", "lib/libapp.txt"}));

  // A reinstall writes the same bytes: they are still the install's.
  ctx_.Force = true;
  const Error again = Install(req);
  ASSERT_FALSE(again) << again.message();
  manifest = ReadManifest(options_.paths.manifest_dir + "/app.manifest");
  ASSERT_TRUE(manifest);
  // Unchanged files could be mistaken for files of others in a before-and-after comparison; both
  // must still be listed.
  EXPECT_EQ(manifest->size(), 2u);

  Result<RemoveOutcome> removed = RemoveInstall(*conn_, "app", options_);
  ASSERT_TRUE(removed) << removed.error().message();
  // lib stays although it ends up empty, because the install did not create it. The earlier
  // libapp.txt does not come back: it was overwritten, not set aside.
  EXPECT_EQ(testing::ListDir(shared), "bin lib share");
  EXPECT_EQ(testing::ListDir(shared + "/bin"), "other");
  EXPECT_EQ(testing::ListDir(shared + "/lib"), "");
  EXPECT_EQ(ReadFile(shared + "/share/doc"), "doc");
}

TEST_F(RecordedInstallTest, FailedBuildInASharedPrefixTakesBackWhatItAdded) {
  const std::string shared = tmp_ / "usr-local";
  WriteFile(shared + "/bin/other", "other");
  const std::string src = tmp_ / "src";
  // The install step fails only after it has written two files and made etc, so there is something
  // to take back.
  WriteFile(src + "/Makefile",
            "all:\ninstall:\n\tmkdir -p $(PREFIX)/bin $(PREFIX)/etc\n\techo x > $(PREFIX)/bin/new\n"
            "\techo y > $(PREFIX)/etc/conf\n\texit 1\n");
  InstallRequest req = Request("source", src);
  req.prefix = shared;
  EXPECT_EQ(Install(req).message(), "源码编译失败 (make install): exit status 2");
  // etc was made by the failed build and is gone; bin was there before and keeps its other file.
  EXPECT_EQ(testing::ListDir(shared), "bin");
  EXPECT_EQ(testing::ListDir(shared + "/bin"), "other");
  EXPECT_EQ(Row("name"), "<no row>");
  EXPECT_TRUE(Exists(options_.paths.manifest_dir + "/app.failed.log"));
}

TEST_F(RecordedInstallTest, BadPlacesAreRefusedBeforeAnythingIsBuilt) {
  const std::string src = SourceFolder("src", "x");
  struct Case {
    std::string label;
    std::string name;
    std::string version;
    std::string module_root;  // empty: the fixture's
    std::string want_prefix;  // of the error
  };
  WriteFile(tmp_ / "file", "");
  // The first three are refused for the name or version alone. The last has good names, but the
  // climb from its modulefile's folder ends at a plain file.
  const std::vector<Case> cases = {
      {"slash in the name", "a/b", "", "", "软件名不能含有 / 或 .. (会成为路径): a/b"},
      {"dots in the version", "app", "..", "", "版本号不能含有 / 或 .. (会成为路径): .."},
      {"space", "my app", "", "", "软件名不能用作模块名"},
      {"module root is a file", "app", "1.0", tmp_ / "file", "模块文件目录不可写: " + (tmp_ / "file") + " 不是目录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy for each case, so that one case's module root does not reach the next.
    InstallContext ctx = ctx_;
    if (!c.module_root.empty()) ctx.ModuleRoot = c.module_root;
    InstallRequest req = Request("source", src, c.version);
    req.name = c.name;
    const Error err = InstallAndRecord(*conn_, req, ctx, options_);
    // rfind at position 0 can match only at the very start, so this tests that the message begins
    // with want_prefix; an error-free run gives an empty message and fails here.
    EXPECT_EQ(err.message().rfind(c.want_prefix, 0), 0u) << err.message();
    EXPECT_FALSE(Exists(options_.paths.software_root));
    EXPECT_FALSE(Exists(src + "/app")) << "nothing was built";
  }
  // Without a modulefile the root is never looked at.
  ctx_.ModuleRoot = tmp_ / "file";
  ctx_.NoModule = true;
  const Error err = Install(Request("source", src));
  ASSERT_FALSE(err) << err.message();
  // The row must not name a modulefile that was never written.
  EXPECT_EQ(Row("env_vars").find("modulefile"), std::string::npos);
}

TEST_F(RecordedInstallTest, TwoNamesCannotOwnOneTree) {
  InstallRequest first = Request("source", SourceFolder("a", "a"));
  // This folder does not exist before the first install, so that install owns the whole tree and
  // not just single files in it.
  first.prefix = tmp_ / "opt/shared";
  ASSERT_FALSE(Install(first));
  InstallRequest second = first;
  second.name = "other";
  // Force replaces the record of the requested name only; it gives no right to a tree recorded
  // under another.
  ctx_.Force = true;
  EXPECT_EQ(Install(second).message(), "安装路径已属于已安装的软件 app: " + (tmp_ / "opt/shared"));
}

}  // namespace
}  // namespace talvex::soft
