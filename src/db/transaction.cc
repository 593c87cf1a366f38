#include "db/transaction.h"

namespace talvex::db {

Transaction::~Transaction() { (void)Rollback(); }

DBError Transaction::Begin(TransactionMode mode) {
  if (DBError e = conn_.Begin(mode)) return e;
  open_ = true;
  return {};
}

DBError Transaction::Commit() {
  if (DBError e = conn_.Commit()) return e;
  open_ = false;
  return {};
}

DBError Transaction::Rollback() {
  if (!open_) return {};
  open_ = false;
  // SQLite ends the transaction itself after some failures (a full disk,
  // an I/O error); a rollback then has nothing left to undo.
  if (!conn_.InTransaction()) return {};
  return conn_.Rollback();
}

}  // namespace talvex::db
