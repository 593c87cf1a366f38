// The rows of `software` that binary and source installs write: the only
// SQL of the install records. Numbered parameters only, so that every
// engine behind db::Connection runs the same statements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/db_error.h"
#include "soft/install_record.h"

namespace talvex::soft {

// The row of `name`, or none.
db::DBResult<std::optional<InstallRecord>> FindRecord(db::Connection& conn,
                                                      const std::string& name);

// Every row, by name.
db::DBResult<std::vector<InstallRecord>> ListRecords(db::Connection& conn);

// A new row; a row of that name already there is a kUnique failure.
db::DBError InsertRecord(db::Connection& conn, const InstallRecord& record);

// Overwrites the row of record.name with every column of `record` (the
// install that replaces it); updated_at becomes the current time, created_at
// stays. `changed` says whether there was such a row.
db::DBError ReplaceRecord(db::Connection& conn, const InstallRecord& record, bool* changed);

// Deletes the row of `name`; `changed` says whether there was one.
db::DBError DeleteRecord(db::Connection& conn, const std::string& name, bool* changed);

}  // namespace talvex::soft
