// The cluster database for tests: a file laid out in a scratch folder as on
// a head node, made by the system's own initialisation, and a plain
// connection for looking at what the code under test left in a file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/sqlite_connection.h"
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

 private:
  ScratchDir root_;
  std::string dir_;
  std::string file_;
};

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
