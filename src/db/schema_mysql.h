// The cluster database schema in MariaDB's dialect, and its creation and
// forced re-creation on a MariaDB server.
//
// The tables, columns, constraints and the trigger are those of schema.h,
// written as MariaDB needs them: ids BIGINT AUTO_INCREMENT with foreign keys
// of the same type, VARCHAR(255) for every text under an index or a unique
// key (MariaDB would turn an index on TEXT into a prefix or a hash index),
// InnoDB, and the collation utf8mb4_nopad_bin, the one that compares texts
// as SQLite does ('A', 'a ' and 'a' all distinct). `nodes` and `subnets` come
// first because MariaDB checks a foreign key's table when the key is made.
// Beyond schema.h, three unique keys keep two head nodes from adding the same
// thing at once: nodes(name), networks(subnet_id, ip), networks(subnet_id, mac).
//
// DDL commits by itself on MariaDB, so a forced re-creation cannot be one
// transaction. It is staged instead, with the same outcome: either the new,
// empty tables stand in NAME or the old ones with their rows do.
//  1. refuse when a table outside the eleven has a foreign key into them;
//  2. create the new tables in the database NAME__stage (it holds no trigger:
//     a table with a trigger cannot move to another database);
//  3. drop the trigger from NAME, waiting at most 3 s for the tables' locks;
//  4. one RENAME TABLE moves the old tables to NAME__old and the staged ones
//     to NAME, all pairs or none;
//  5. create the trigger in NAME; should that fail, the tables swap back;
//  6. drop the two helper databases.
// A run killed part-way leaves the helper databases behind, and from them the
// next run tells how far it got and finishes or undoes it before its own work.
// The user needs all rights on NAME, NAME__stage and NAME__old.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/mysql_connection.h"
#include "util/error.h"

namespace talvex::db {

// The eleven table scripts in the order they run, then the trigger's. Each
// is one statement with IF NOT EXISTS: running it again changes nothing.
const std::array<std::string_view, 12>& MySQLSchemaScripts();

inline constexpr std::string_view kMySQLStageSuffix = "__stage";
inline constexpr std::string_view kMySQLOldSuffix = "__old";

// The points of a re-creation at which a test makes it fail.
enum class MySQLRecreateStep {
  kStageScript,    // before each of the eleven table scripts (index 0 to 10)
  kDropTrigger,
  kSwap,
  kCreateTrigger,
  kDropHelpers,
};
// Called before each step; an error stands for that step's failure.
using MySQLRecreateHook = std::function<Error(MySQLRecreateStep step, int index)>;

// Whether the database `name` holds any of the eleven tables.
Result<bool> MySQLSchemaExists(MySQLConnection& conn, const std::string& name);

// Creates the database `name` when it is missing (utf8mb4_nopad_bin) and the
// schema in it, and logs what SQLite's creation logs: "执行: ..." (debug) for
// each script, "数据库表创建成功", then the table listing. A script that fails
// gives "数据表创建失败: ..."; what was created before it stays. The
// connection's current database is `name` afterwards.
Error CreateMySQLSchema(MySQLConnection& conn, const std::string& name);

// The staged re-creation described above, logging the lines SQLite's forced
// re-creation logs ("已清空现有--数据库触发器" once the old trigger is gone,
// then as CreateMySQLSchema). A table of the administrator's with a foreign
// key into the eleven is refused before anything changes.
Error RecreateMySQLSchema(MySQLConnection& conn, const std::string& name,
                          const MySQLRecreateHook& hook = {});

// Finishes a re-creation of `name` that stopped part-way, or puts the old
// tables back when it had not got as far as the swap, and logs a warning
// saying which; nothing happens when none was left. The two functions above
// begin with it.
Error FinishInterruptedMySQLRecreate(MySQLConnection& conn, const std::string& name);

// The tables of `name`: the administrator's own in name order, then those of
// the eleven that exist, in the order of SQLite's listing (aliases ... subnets).
Result<std::vector<std::string>> ListMySQLTables(MySQLConnection& conn, const std::string& name);

// SQLite's check of a new schema: "开始测试数据库是否存在", then "数据库表: [...]"
// with ListMySQLTables; a failed query gives "查询数据库表失败: ...".
Error LogMySQLTables(MySQLConnection& conn, const std::string& name);

}  // namespace talvex::db
