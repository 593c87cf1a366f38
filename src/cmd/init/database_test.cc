/*
 * Runs database initialisation on a real SQLite file in a scratch folder. The fixture writes a
 * configuration naming that file and opens sessions whose confirmation answer is set beforehand. A
 * single row in nodes serves as the marker: a count of 1 afterwards means the old database was
 * kept, 0 that the tables are new.
 */
#include "cmd/init/database.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/test_tree.h"
#include "testing/database.h"
#include "testing/scoped.h"

namespace talvex::cmd::init {
namespace {

namespace stdfs = std::filesystem;

// A database in a scratch folder, named by a configuration file that the
// session's --config points at.
class InitDatabaseTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests need no root check of
  // their own.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the command wants the superuser";
    config_ = db_.root().Write("talvex.yaml", "db:\n  path: " + db_.dir() + "\n  name: talvex.db\n");
  }
  // A session over the scratch database whose confirmation reads `answer`.
  std::unique_ptr<Session> session(const std::string& answer) {
    // The answer is set on the database handle, so the handle is opened here, ahead of the action.
    // The tests rely on runDatabase getting this same handle from the session.
    auto s = talvex::test::SessionFor(config_);
    Result<db::DB*> h = s->GetDB();
    EXPECT_TRUE(h.ok()) << h.error().message();
    if (h) (*h)->SetConfirmInput(db_.ConfirmInput(answer));
    return s;
  }

  std::string nodes() { return talvex::test::SQLiteProbe(db_.file()).One("select count(*) from nodes"); }
  void addNode() {
    ASSERT_EQ(talvex::test::SQLiteProbe(db_.file())
                  .Exec("INSERT INTO nodes (name, cpus, rack, rank) VALUES ('n1', 1, 1, 1)"),
              "");
  }

  // Keeps the caller's own settings of these variables from steering a test away from the scratch
  // database.
  talvex::test::ScopedEnv type_{"TALVEX_DB_TYPE", std::nullopt};
  talvex::test::ScopedEnv path_{"TALVEX_DB_PATH", std::nullopt};
  talvex::test::ScopedEnv name_{"TALVEX_DB_NAME", std::nullopt};
  talvex::test::ScopedUmask mask_{022};
  talvex::test::TestDatabase db_;
  std::string config_;
};

TEST_F(InitDatabaseTest, ForceAgainstWhatIsThere) {
  struct Case {
    const char* name;
    bool exists;
    bool force;
    const char* answer;
    const char* err;              // "" for success
    std::optional<int> silent;    // a silent exit's status
    const char* nodes_after;
  };
  // A new file with force is given the answer n, which would cancel if a question were asked, so
  // success proves that none was. An existing file without force is given y, and still ends with
  // status 1 and its row intact.
  const Case cases[] = {
      {"new file", false, false, "", "", std::nullopt, "0"},
      {"new file with force asks nothing", false, true, "n\n", "", std::nullopt, "0"},
      {"existing file without force", true, false, "y\n", "", 1, "1"},
      {"existing file, force, yes", true, true, "y\n", "", std::nullopt, "0"},
      {"existing file, force, no", true, true, "n\n", "用户取消操作", std::nullopt, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one fixture, so the folder is emptied to keep a database left by the previous
    // case from counting as existing.
    stdfs::remove_all(db_.dir());
    if (c.exists) {
      ASSERT_FALSE(db_.Create());
      addNode();
    }
    auto s = session(c.answer);
    const Error err = runDatabase({.force = c.force}, *s);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(err.exit_status(), c.silent);
    // An Error can be set while its message is empty: the silent exit carries status 1 and no
    // text, so the message alone cannot tell it from success.
    EXPECT_EQ(static_cast<bool>(err), c.silent.has_value() || *c.err != '\0');
    EXPECT_EQ(nodes(), c.nodes_after);
  }
}

// Through the parser: -f reaches the options, and the refusal of an existing
// file stops at the session slot, so the parser prints no "Error:" line.
TEST_F(InitDatabaseTest, TheRefusalIsSilentAndForceIsALetter) {
  ASSERT_FALSE(db_.Create());
  {
    talvex::test::TestTree tree(session("n\n"));
    const cli::RunOutput r = tree.Run({"init", "database"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree.slot->Exit().exit_status(), 1);
  }
  {
    talvex::test::TestTree tree(session("n\n"));
    // The extra word shows that the command accepts arguments it does not use. The answer n then
    // cancels, which is an ordinary error with usage text and leaves nothing in the slot.
    const cli::RunOutput r = tree.Run({"init", "database", "-f", "ignored"});
    EXPECT_EQ(r.error.message(), "用户取消操作");
    EXPECT_TRUE(r.err.starts_with("Error: 用户取消操作\nUsage:\n")) << r.err;
    EXPECT_FALSE(tree.slot->Exit());
  }
}

}  // namespace
}  // namespace talvex::cmd::init
