// A transaction that is undone unless it is committed: a function that
// returns early on a failure leaves the database as it found it.
#pragma once

#include "db/connection.h"
#include "db/db_error.h"

namespace talvex::db {

class Transaction {
 public:
  // Nothing starts until Begin.
  explicit Transaction(Connection& conn) : conn_(conn) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back a transaction that was begun and neither committed nor
  // rolled back.
  ~Transaction();

  DBError Begin(TransactionMode mode = TransactionMode::kImmediate);

  // A commit can fail (a deferred foreign-key violation, a lock another
  // connection holds); the transaction then stays open, so that the caller
  // may try again or leave it to the destructor to roll back.
  DBError Commit();

  // Undoes the transaction now. Nothing to undo (never begun, already
  // ended, or ended by the engine itself after a failure) is no error.
  DBError Rollback();

  // Begun and not yet committed or rolled back.
  bool active() const { return open_; }

 private:
  Connection& conn_;
  bool open_ = false;
};

}  // namespace talvex::db
