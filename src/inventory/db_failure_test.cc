#include "inventory/db_failure.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::inventory {
namespace {

// Only a conflict the engine settled by undoing the transaction may be run
// again: a lock held too long or a read-only database would fail the same way.
TEST(DBFailureTest, OnlyConflictsAreRetried) {
  struct Case {
    db::ErrorKind kind;
    std::string want;
    bool conflict;
  };
  const std::vector<Case> cases = {
      {db::ErrorKind::kDeadlock, "数据库写入冲突: x (另一个进程同时写入, 请稍后重试)", true},
      {db::ErrorKind::kBusy, "数据库被锁定: x (另一个进程正在写入, 请稍后重试)", false},
      {db::ErrorKind::kReadOnly, "数据库为只读: x", false},
      {db::ErrorKind::kUnique, "写入数据库失败: x", false},
  };
  for (const Case& c : cases) {
    const Error e = DBFailure(db::DBError(c.kind, 1, "x"), "写入数据库");
    EXPECT_EQ(e.message(), c.want);
    EXPECT_EQ(IsWriteConflict(e), c.conflict) << c.want;
  }
}

}  // namespace
}  // namespace talvex::inventory
