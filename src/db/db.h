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
#include "db/mysql_connection.h"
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

  // Opens the database once; later calls succeed at once. The type is
  // compared without regard to letter case: "sqlite" and "sqlite3" open the
  // file, "mysql" and "mariadb" a MariaDB server, other values are refused.
  // A success always leaves the connection open.
  //
  // SQLite: a missing file is created only with allowCreate, together with
  // the directory `Path` (mode 0755).
  // MariaDB: connects as db_mysql.cc says; first finishes a forced
  // re-creation that a killed run left part-way. Without allowCreate the
  // database `Name` must hold the schema.
  Error Connect(bool allowCreate);

  // Creates the schema in a new database. On an existing one: with force,
  // asks the operator and re-creates the schema; without, warns and returns
  // a silent exit with status 1, nothing changed.
  //
  // SQLite: all drops and creations run in one transaction, so a failure
  // leaves the database as it was; an existing file is not opened unless
  // forced and confirmed. With force, a file that SQLite finds to be no
  // database or damaged is moved aside with its side files
  // (NAME.damaged-<time>) and a fresh one is created in its place.
  // MariaDB: the server is asked whether the schema exists, so it is reached
  // before any question; the forced re-creation is staged (schema_mysql.h)
  // with the same outcome: the new tables or the old ones with their rows.
  Error InitSchema(bool force);

  // Closes the connection, which on SQLite folds the write-ahead log back
  // into the database file. Closing a handle that is not open is no error.
  Error Close();

  // The settings the handle was made from.
  const config::DBConfig& Settings() const { return config_; }

  // The SQLite database file: `Path` joined with `Name`.
  std::string FilePath() const;

  // Where the confirmation of a forced re-initialisation is read from.
  void SetConfirmInput(int fd) { confirm_fd_ = fd; }

  // The open SQLite handle; null before a successful Connect and on MariaDB.
  sqlite3* engine() const { return engine_; }

  // With SQLite, keeps the write-ahead log and its index beside the file
  // when the last connection closes (the log emptied, so the file alone
  // still holds everything committed): users other than root, who cannot
  // create them in the database folder, can then still read. Nothing to do
  // for a server, or before Connect.
  void KeepSideFiles();

  // Statements and transactions on the open connection, whichever the
  // engine; null before a successful Connect.
  Connection* connection();

  // Whether the last Connect without allowCreate reached the MariaDB server
  // and found no schema in `Name`: the one failure a command answers with
  // the advice to initialise, as it does for a missing SQLite file.
  bool SchemaMissing() const { return schema_missing_; }

 private:
  bool isMySQL() const;

  // SQLite (db.cc).
  Error connectSQLite(bool allowCreate);
  Error initSQLiteSchema(bool force);
  Error createSchema();
  Error recreateSchema();
  Error replaceDamagedFile(const Error& cause);

  // MariaDB (db_mysql.cc).
  Error connectMySQL(bool allowCreate);
  Error initMySQLSchema(bool force);

  sqlite3* engine_ = nullptr;
  config::DBConfig config_;
  int confirm_fd_ = STDIN_FILENO;
  // Whether SQLite put the last failure of Connect or of a re-creation down
  // to the file itself: not a database, or damaged.
  bool damaged_ = false;
  bool schema_missing_ = false;
  std::unique_ptr<SQLiteConnection> conn_;
  std::unique_ptr<MySQLConnection> mysql_;
};

}  // namespace talvex::db
