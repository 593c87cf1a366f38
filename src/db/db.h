// The handle to the cluster database and the schema initialisation behind
// `talvex init database`. A run gets its handle from its session
// (cmd/session.h), which makes it on first use.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "config/config.h"
#include "db/connection.h"
#include "db/sqlite_connection.h"
#include "util/error.h"

struct sqlite3;

namespace talvex::db {

class DB {
 public:
  explicit DB(config::DBConfig cfg) : config_(std::move(cfg)) {}
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  // Opens the database file once; later calls succeed at once. A missing
  // file is created only with allowCreate, together with the directory
  // `Path` (mode 0755). The type is compared without regard to letter case:
  // "sqlite" and "sqlite3" open the file, "mysql" is not implemented, other
  // values are refused. A success always leaves the connection open.
  Error Connect(bool allowCreate);

  // Creates the schema in a new file. On an existing file: with force, asks
  // the operator and re-creates the schema; without, warns and returns a
  // silent exit with status 1, the file left unopened. All drops and creations run in one transaction,
  // so a failure leaves the database as it was. With force, a file that
  // SQLite finds to be no database or damaged is moved aside with its side
  // files (NAME.damaged-<time>) and a fresh one is created in its place.
  Error InitSchema(bool force);

  // Closes the connection, which folds the write-ahead log back into the
  // database file. Closing a handle that is not open is no error.
  Error Close();

  // The database file: `Path` joined with `Name`.
  std::string FilePath() const;

  // Where the confirmation of a forced re-initialisation is read from.
  void SetConfirmInput(int fd) { confirm_fd_ = fd; }

  sqlite3* engine() const { return engine_; }

  // Statements and transactions on the open connection; null before a
  // successful Connect.
  Connection* connection();

 private:
  Error createSchema();
  Error recreateSchema();
  Error replaceDamagedFile(const Error& cause);

  sqlite3* engine_ = nullptr;
  config::DBConfig config_;
  int confirm_fd_ = STDIN_FILENO;
  // Whether SQLite put the last failure of Connect or of a re-creation down
  // to the file itself: not a database, or damaged.
  bool damaged_ = false;
  std::unique_ptr<SQLiteConnection> conn_;
};

}  // namespace talvex::db
