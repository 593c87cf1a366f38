#include "cmd/soft/records.h"

#include <sqlite3.h>

#include <cerrno>

#include "db/db.h"
#include "util/fs.h"

namespace talvex::cmd::soft {

Result<db::Connection*> OpenRecords(Session& session) {
  Result<db::DB*> handle = session.MustGetDB();
  if (!handle) return handle.error();
  db::DB& db = **handle;
  if (Error e = db.Connect(false)) return e;
  // A SQLite file only: a database server has no side files.
  if (sqlite3* engine = db.engine()) {
    int persist = 1;
    sqlite3_file_control(engine, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // The log that stays is emptied once folded back, so the database file
    // alone still holds everything committed.
    sqlite3_exec(engine, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
  }
  db::Connection* conn = db.connection();
  if (conn == nullptr) return Errorf("数据库未连接: {}", db.FilePath());
  return conn;
}

Error WriteOut(std::FILE* out, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size())
    return util::SysError("write", "标准输出", errno);
  if (std::fflush(out) != 0) return util::SysError("write", "标准输出", errno);
  return {};
}

}  // namespace talvex::cmd::soft
