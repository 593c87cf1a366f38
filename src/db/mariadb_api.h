// MariaDB's C client (libmariadb.so.3), loaded when a MariaDB connection is
// first opened. Most runs use SQLite or no database at all; linking the client
// would make every one of them pay for mapping it at start-up.
#pragma once

#include <mariadb/mysql.h>

#include "util/error.h"

namespace talvex::db {

#define TALVEX_MARIADB_FUNCS_(X) \
  X(mysql_server_init)           \
  X(mysql_init)                  \
  X(mysql_options)               \
  X(mysql_real_connect)          \
  X(mysql_close)                 \
  X(mysql_errno)                 \
  X(mysql_error)                 \
  X(mysql_real_query)            \
  X(mysql_store_result)          \
  X(mysql_free_result)           \
  X(mysql_fetch_row)             \
  X(mysql_next_result)           \
  X(mysql_field_count)           \
  X(mysql_set_server_option)     \
  X(mysql_select_db)             \
  X(mariadb_get_infov)           \
  X(mysql_fetch_fields)          \
  X(mysql_num_fields)            \
  X(mysql_stmt_init)             \
  X(mysql_stmt_prepare)          \
  X(mysql_stmt_param_count)      \
  X(mysql_stmt_bind_param)       \
  X(mysql_stmt_execute)          \
  X(mysql_stmt_result_metadata)  \
  X(mysql_stmt_store_result)     \
  X(mysql_stmt_bind_result)      \
  X(mysql_stmt_fetch)            \
  X(mysql_stmt_fetch_column)     \
  X(mysql_stmt_free_result)      \
  X(mysql_stmt_next_result)      \
  X(mysql_stmt_close)            \
  X(mysql_stmt_errno)            \
  X(mysql_stmt_error)            \
  X(mysql_stmt_affected_rows)    \
  X(mysql_stmt_insert_id)        \
  X(mysql_stmt_field_count)

#define TALVEX_DECLARE_FUNC_(f) decltype(&::f) f = nullptr;

// Members carry the names of the library functions they point to.
struct MariaDBApi {
  TALVEX_MARIADB_FUNCS_(TALVEX_DECLARE_FUNC_)
};

#undef TALVEX_DECLARE_FUNC_

// Loaded and initialised once per process; the error names the package
// that provides the library.
Result<const MariaDBApi*> LoadMariaDBApi();

// Loads `soname` afresh, without keeping it: for telling what a missing
// library looks like to the operator.
Result<MariaDBApi> LoadMariaDBApiFrom(const char* soname);

}  // namespace talvex::db
