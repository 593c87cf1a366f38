// The cluster database for tests: a file laid out in a scratch folder as on
// a head node, made by the system's own initialisation, a file of a test's
// own tables, and a plain connection for looking at what the code under
// test left in a file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "db/sqlite_connection.h"
#include "testing/answer_input.h"
#include "testing/scratch_dir.h"
#include "util/error.h"

namespace talvex::test {

class TestDatabase {
 public:
  // ROOT/var/lib/talvex/talvex.db in a new scratch folder ROOT; neither
  // the folder var/lib/talvex nor the file exists yet.
  TestDatabase();

  const ScratchDir& root() const { return root_; }
  const std::string& dir() const { return dir_; }
  const std::string& file() const { return file_; }

  // Settings that name the file, with the given `db.type`.
  config::DBConfig Config(std::string type = "sqlite") const;

  // Makes the folder and the file with the whole schema, the way
  // `talvex init database` does, and closes it again. An existing file is
  // refused with an error that names it.
  Error Create() const;

  // A descriptor for DB::SetConfirmInput that yields `answer` and then end
  // of input; it is closed with the fixture.
  int ConfirmInput(std::string_view answer);

  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

 private:
  ScratchDir root_;
  std::string dir_;
  std::string file_;
  AnswerInput inputs_;
};

// ROOT/t.db in a new scratch folder ROOT, holding the tables of `schema`
// rather than the cluster's, and the system's kind of connection to it: for
// tests of the statement layer. A file that cannot be opened or a schema
// that fails is a test failure, and connection() is null.
class ScratchSQLite {
 public:
  explicit ScratchSQLite(std::string_view schema);

  const ScratchDir& root() const { return root_; }
  const std::string& file() const { return file_; }
  db::SQLiteConnection* connection() { return conn_.get(); }

 private:
  ScratchDir root_;
  std::string file_;
  std::unique_ptr<db::SQLiteConnection> conn_;
};

// Every row of `sql` on `conn`, its columns joined by "|" (NULL as "NULL");
// failures to prepare or read are test failures.
std::vector<std::string> RowsOf(db::Connection& conn, const std::string& sql);

// A connection of its own to a database file (or ":memory:"), with foreign
// keys enforced as on the system's connection. Failures to open, prepare or
// read are test failures; Exec returns its error text for tests that expect
// one.
class SQLiteProbe {
 public:
  explicit SQLiteProbe(const std::string& file);

  // "" on success, else SQLite's message. `sql` may hold several statements.
  std::string Exec(const std::string& sql);

  // Every row, its columns joined by "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql);

  // The first row, or "<no row>".
  std::string One(const std::string& sql);

  // Null when the file could not be opened (already a test failure).
  db::SQLiteConnection* connection() { return conn_.get(); }

 private:
  std::unique_ptr<db::SQLiteConnection> conn_;
};

}  // namespace talvex::test
