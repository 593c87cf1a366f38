/*
 * Opens the cluster database for the soft commands and writes their output.
 */
#include "cmd/soft/records.h"

#include <cerrno>

#include "db/db.h"
#include "util/fs.h"

namespace talvex::cmd::soft {

// The connection is borrowed from the session's database handle, so the session must outlive its
// use.
Result<db::Connection*> OpenRecords(Session& session) {
  Result<db::DB*> handle = session.MustGetDB();
  if (!handle) return handle.error();
  db::DB& db = **handle;
  if (Error e = db.Connect(false)) return e;
  db.KeepSideFiles();
  db::Connection* conn = db.connection();
  if (conn == nullptr) return Errorf("数据库未连接: {}", db.FilePath());
  return conn;
}

Error WriteOut(std::FILE* out, std::string_view text) { return util::WriteStream(out, text, "标准输出"); }

}  // namespace talvex::cmd::soft
