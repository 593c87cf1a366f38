/*
 * Checks the record SQL against a real SQLite file: how a record lies in the table, what comes
 * back, and what happens for names that are taken or absent. Records are written through the store
 * on one connection, then read both through the store and by a probe that runs plain SQL on the
 * same file. The probe would show a column mix-up that the writer and the reader share.
 */
#include "soft/record_store.h"

#include <gtest/gtest.h>

#include <memory>

#include "db/sqlite_connection.h"
#include "testing/database.h"

namespace talvex::soft {
namespace {

class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.Create());
    auto conn = db::SQLiteConnection::Open(db_.file());
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
  }
  // Leaves make_params, make_install_params and notes unset, so one record covers both filled and
  // NULL columns.
  InstallRecord Record(const std::string& name, const std::string& version) {
    InstallRecord r;
    r.name = name;
    r.version = version;
    r.method = "source";
    r.source_url = "https://***@example.org/x.tar.gz";
    r.checksum = std::string(64, 'a');
    r.configure_params = R"(["--prefix=/opt/x"])";
    r.install_path = "/opt/x";
    r.env_vars = R"({"modulefile":"/m/x/1","manifest_sha256":"ab","X_ROOT":"/opt/x"})";
    r.install_date = r.updated_date = "2026-01-02T03:04:05+08:00";
    r.install_user = "alice";
    return r;
  }
  std::string Row(const std::string& name) {
    talvex::test::SQLiteProbe probe(db_.file());
    return probe.One(
        "SELECT pathversion, fullversion, install_method, source_url, source_checksum, "
        "source_checksum_type, configure_params, make_params, make_install_params, install_path, "
        "is_installed, install_date, updated_date, install_user, notes FROM software WHERE name = '" +
        name + "'");
  }
  talvex::test::TestDatabase db_;
  std::unique_ptr<db::SQLiteConnection> conn_;
};

TEST_F(RecordStoreTest, RoundTripsEveryColumn) {
  ASSERT_FALSE(InsertRecord(*conn_, Record("x", "1.0")));
  EXPECT_EQ(Row("x"),
            "1.0|1.0|source|https://***@example.org/x.tar.gz|" + std::string(64, 'a') +
                "|sha256|[\"--prefix=/opt/x\"]|NULL|NULL|/opt/x|1|2026-01-02T03:04:05+08:00|"
                "2026-01-02T03:04:05+08:00|alice|NULL");
  auto found = FindRecord(*conn_, "x");
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  const InstallRecord& r = **found;
  EXPECT_EQ(r.modulefile, "/m/x/1");
  EXPECT_EQ(r.manifest_sha256, "ab");
  EXPECT_EQ(r.configure_params, std::optional<std::string>(R"(["--prefix=/opt/x"])"));
  EXPECT_EQ(r.make_params, std::nullopt);
  EXPECT_FALSE(r.created_at.empty());

  // Empty texts are NULL: a folder has no checksum, an install no version.
  InstallRecord bare = Record("y", "");
  bare.checksum.clear();
  ASSERT_FALSE(InsertRecord(*conn_, bare));
  // The 54 characters end with the checksum column: 10 for the two versions, 7 for the method and
  // 33 for the URL, each with its bar, then 4 for NULL.
  EXPECT_EQ(Row("y").substr(0, 54), "NULL|NULL|source|https://***@example.org/x.tar.gz|NULL");

  auto missing = FindRecord(*conn_, "z");
  // The lookup itself succeeds; only the optional inside it is empty.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(RecordStoreTest, NameIsUniqueReplaceAndDelete) {
  ASSERT_FALSE(InsertRecord(*conn_, Record("x", "1.0")));
  // The kind matters, not just the failure: the install code turns kUnique into its "already
  // installed" message.
  EXPECT_EQ(InsertRecord(*conn_, Record("x", "2.0")).kind(), db::ErrorKind::kUnique);

  bool changed = false;
  InstallRecord two = Record("x", "2.0");
  two.notes = "rebuilt";
  ASSERT_FALSE(ReplaceRecord(*conn_, two, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(Row("x").substr(0, 8), "2.0|2.0|");
  // Replacing an unknown name must not insert it; the list of one row below confirms that.
  ASSERT_FALSE(ReplaceRecord(*conn_, Record("nope", "1"), &changed));
  EXPECT_FALSE(changed);

  auto all = ListRecords(*conn_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].notes, "rebuilt");

  ASSERT_FALSE(DeleteRecord(*conn_, "x", &changed));
  EXPECT_TRUE(changed);
  // A second delete is no error, it only reports that nothing changed.
  ASSERT_FALSE(DeleteRecord(*conn_, "x", &changed));
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace talvex::soft
