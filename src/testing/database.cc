/*
 * Builds scratch databases for tests and reads them back as plain text. TestDatabase first works
 * out paths, and Create then makes the file through db::DB; ScratchSQLite and SQLiteProbe open a
 * connection directly in their constructors. A constructor cannot return an error, so these two
 * record a test failure and leave the connection null. Row queries meet in RowsOf.
 */
#include "testing/database.h"

#include <sys/stat.h>

#include <utility>

#include <gtest/gtest.h>

#include "db/db.h"
#include "db/statement.h"

namespace talvex::test {

// The initialisers depend on the declaration order root_, dir_, file_, as each path is built from
// the one before.
TestDatabase::TestDatabase()
    : root_("talvex-db-test"), dir_(root_ / "var/lib/talvex"), file_(dir_ + "/talvex.db") {}

config::DBConfig TestDatabase::Config(std::string type) const {
  config::DBConfig c;
  c.Type = std::move(type);
  c.Path = dir_;
  c.Name = "talvex.db";
  return c;
}

Error TestDatabase::Create() const {
  struct stat st;
  if (stat(file_.c_str(), &st) == 0) return Errorf("数据库文件已存在: {}", file_);
  db::DB handle(Config());
  if (Error e = handle.InitSchema(false)) return e;
  return handle.Close();
}

int TestDatabase::ConfirmInput(std::string_view answer) { return inputs_.Give(answer); }

ScratchSQLite::ScratchSQLite(std::string_view schema)
    : root_("talvex-sqlite-test"), file_(root_ / "t.db") {
  auto conn = db::SQLiteConnection::Open(file_);
  if (!conn) {
    ADD_FAILURE() << "open " << file_ << ": " << conn.error().message();
    return;
  }
  if (db::DBError e = (*conn)->ExecScript(schema)) {
    ADD_FAILURE() << schema << ": " << e.message();
    return;
  }
  // Set after the schema has run, so a failed script leaves connection() null even though the file
  // was opened.
  conn_ = std::move(*conn);
}

SQLiteProbe::SQLiteProbe(const std::string& file) {
  auto conn = db::SQLiteConnection::Open(file);
  if (!conn) {
    ADD_FAILURE() << "open " << file << ": " << conn.error().message();
    return;
  }
  conn_ = std::move(*conn);
}

// A connection that did not open gives "not open", which keeps it apart from the empty text of
// success.
std::string SQLiteProbe::Exec(const std::string& sql) {
  if (!conn_) return "not open";
  return conn_->ExecScript(sql).message();
}

std::vector<std::string> RowsOf(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = conn.Prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().message();
    return rows;
  }
  db::Statement& st = **stmt;
  for (;;) {
    db::DBResult<bool> row = st.Step();
    if (!row) {
      ADD_FAILURE() << sql << ": " << row.error().message();
      break;
    }
    if (!*row) break;
    std::string line;
    for (int i = 0; i < st.ColumnCount(); ++i) {
      if (i) line += '|';
      // NULL is asked for separately so that it differs from an empty text: the row 2, '', NULL
      // gives 2||NULL.
      line += st.IsNull(i) ? "NULL" : st.ColumnText(i);
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

// An unopened connection gives no rows, the same as an empty result; the constructor has already
// recorded the failure.
std::vector<std::string> SQLiteProbe::Rows(const std::string& sql) {
  if (!conn_) return {};
  return RowsOf(*conn_, sql);
}

std::string SQLiteProbe::One(const std::string& sql) {
  auto rows = Rows(sql);
  return rows.empty() ? "<no row>" : rows[0];
}

}  // namespace talvex::test
