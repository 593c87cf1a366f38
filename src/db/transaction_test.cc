/*
 * Checks that a Transaction keeps its work only after a successful Commit, and that its own state
 * agrees with the connection's. The tests write through one connection and look at the result
 * through a separate probe on the same file, so they see only what was committed. Inner blocks are
 * used to run the guard's destructor at a chosen point.
 */
#include "db/transaction.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/sqlite_connection.h"
#include "testing/database.h"

namespace talvex::db {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(conn_, nullptr); }

  // The statement lives only inside this call, so none is left open when a transaction ends.
  DBError Insert(const std::string& name) {
    auto st = conn_->Prepare("INSERT INTO t (name) VALUES (?)");
    if (!st) return st.error();
    (*st)->Bind(1, name);
    // The statement keeps a failed Bind and returns it here, so this result covers both calls.
    return (*st)->Exec();
  }

  // What another connection sees.
  std::string Names() {
    test::SQLiteProbe probe(db_.file());
    // group_concat over no rows is NULL, which becomes '-'; with rows a and b the result is "a,b".
    // The inner query sorts, so insertion order does not show.
    return probe.One("SELECT coalesce(group_concat(name), '-') FROM (SELECT name FROM t ORDER BY name)");
  }

  // The foreign key is deferred, so a row without its parent is accepted at the insert and refused
  // only at the commit.
  test::ScratchSQLite db_{
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE t (name TEXT UNIQUE,"
      "  parent_id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"};
  SQLiteConnection* conn_ = db_.connection();
};

TEST_F(TransactionTest, Commit) {
  Transaction tx(*conn_);
  ASSERT_FALSE(tx.Begin());
  EXPECT_TRUE(tx.active());
  ASSERT_FALSE(Insert("a"));
  EXPECT_EQ(Names(), "-") << "not visible before the commit";
  ASSERT_FALSE(tx.Commit());
  EXPECT_FALSE(tx.active());
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_EQ(Names(), "a");
}

TEST_F(TransactionTest, RolledBackUnlessCommitted) {
  {
    Transaction tx(*conn_);
    ASSERT_FALSE(tx.Begin());
    ASSERT_FALSE(Insert("a"));
  }
  // The block's end destroyed the guard, and its destructor rolled back.
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_EQ(Names(), "-");

  // A later statement fails: what the earlier ones did goes too.
  ASSERT_FALSE(Insert("b"));
  {
    Transaction tx(*conn_);
    ASSERT_FALSE(tx.Begin());
    ASSERT_FALSE(Insert("c"));
    // The repeated name undoes only its own insert. The transaction is still open with "c" in it
    // until the guard goes away.
    EXPECT_EQ(Insert("b").kind(), ErrorKind::kUnique);
  }
  EXPECT_EQ(Names(), "b");

  // A guard never begun touches nothing, not even a transaction of its
  // connection's that someone else opened.
  ASSERT_FALSE(conn_->Begin(TransactionMode::kDeferred));
  { Transaction unused(*conn_); }
  // The unused guard's open_ was still false, so its Rollback returned before touching the
  // connection.
  EXPECT_TRUE(conn_->InTransaction());
  ASSERT_FALSE(conn_->Rollback());
}

TEST_F(TransactionTest, AFailedCommitStaysOpenUntilRolledBack) {
  Transaction tx(*conn_);
  ASSERT_FALSE(tx.Begin());
  // parent is empty, so 9 refers to nothing, yet the script succeeds because the check waits for
  // the commit.
  ASSERT_FALSE(conn_->ExecScript("INSERT INTO t (name, parent_id) VALUES ('a', 9)"));
  const DBError err = tx.Commit();
  EXPECT_EQ(err.kind(), ErrorKind::kForeignKey);
  EXPECT_EQ(err.message(), "FOREIGN KEY constraint failed");
  // Commit returns on the error before it clears open_, which is what lets the explicit Rollback
  // below do its work.
  EXPECT_TRUE(tx.active());
  EXPECT_TRUE(conn_->InTransaction());
  EXPECT_FALSE(tx.Rollback());
  EXPECT_FALSE(tx.active());
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_EQ(Names(), "-");
}

TEST_F(TransactionTest, ModesAgainstAnotherWriter) {
  // IMMEDIATE waits for the write lock at Begin; DEFERRED begins at once
  // and meets the lock at its first write.
  auto other = SQLiteConnection::Open(db_.file(), {.busy_timeout_ms = 20});
  ASSERT_TRUE(other);
  // Holds the write lock through conn_ for the rest of the test, until the commit at its end.
  ASSERT_FALSE(conn_->Begin(TransactionMode::kImmediate));

  Transaction immediate(**other);
  EXPECT_EQ(immediate.Begin(TransactionMode::kImmediate).kind(), ErrorKind::kBusy);
  // A failed Begin leaves no transaction behind, which is also why the deferred one can start on
  // the same connection.
  EXPECT_FALSE(immediate.active());

  Transaction deferred(**other);
  ASSERT_FALSE(deferred.Begin(TransactionMode::kDeferred));
  EXPECT_EQ((*other)->ExecScript("INSERT INTO t (name) VALUES ('x')").kind(), ErrorKind::kBusy);
  ASSERT_FALSE(deferred.Rollback());
  ASSERT_FALSE(conn_->Commit());
}

}  // namespace
}  // namespace talvex::db
