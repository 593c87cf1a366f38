/*
 * Turns database errors into operator messages by kind, and recognises a write conflict again by
 * the start of its text.
 */
#include "inventory/db_failure.h"

namespace talvex::inventory {

namespace {

// Must match the start of the kDeadlock message below; if only one is reworded, IsWriteConflict
// returns false for conflicts.
constexpr std::string_view kConflict = "数据库写入冲突: ";

}  // namespace

bool IsWriteConflict(const Error& err) { return err.message().starts_with(kConflict); }

Error DBFailure(const db::DBError& err, std::string_view doing) {
  const Error cause = err;
  switch (err.kind()) {
    case db::ErrorKind::kBusy:
      return Wrapf(cause, "数据库被锁定: {} (另一个进程正在写入, 请稍后重试)");
    case db::ErrorKind::kDeadlock:
      return Wrapf(cause, "数据库写入冲突: {} (另一个进程同时写入, 请稍后重试)");
    case db::ErrorKind::kReadOnly:
      return Wrapf(cause, "数据库为只读: {}");
    case db::ErrorKind::kFull:
      return Wrapf(cause, "磁盘空间不足: {}");
    case db::ErrorKind::kCorrupt:
      return Wrapf(cause, "数据库文件已损坏: {}");
    default:
      return Wrapf(cause, "{}失败: {}", doing);
  }
}

}  // namespace talvex::inventory
