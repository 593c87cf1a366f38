// What the inventory tells the operator when the database engine fails: a
// lock held past the busy timeout and a read-only file are named as such,
// since the operator can act on them; anything else says what was being
// done, with the engine's text as the cause.
#pragma once

#include <string_view>

#include "db/db_error.h"
#include "util/error.h"

namespace talvex::inventory {

// `doing` completes "…失败": "读取数据库", "写入数据库".
Error DBFailure(const db::DBError& err, std::string_view doing);

// Whether `err` is DBFailure's word for a transaction that the engine undid
// to settle a conflict with another writer (a deadlock on MariaDB, or on a
// Galera cluster another server's commit of the same rows): nothing of it
// was kept, and the whole operation may simply run again.
bool IsWriteConflict(const Error& err);

}  // namespace talvex::inventory
