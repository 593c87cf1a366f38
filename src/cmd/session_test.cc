#include "cmd/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/database.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd {
namespace {

namespace stdfs = std::filesystem;

// The variables that would steer the database settings past the file.
struct CleanDBEnv {
  talvex::test::ScopedEnv type{"TALVEX_DB_TYPE", std::nullopt};
  talvex::test::ScopedEnv path{"TALVEX_DB_PATH", std::nullopt};
  talvex::test::ScopedEnv name{"TALVEX_DB_NAME", std::nullopt};
};

TEST(SessionTest, TheHandleIsMadeOnFirstUseAndOpensNothing) {
  CleanDBEnv env;
  talvex::test::TestDatabase db;
  const std::string cfg =
      db.root().Write("talvex.yaml", "db:\n  path: " + db.dir() + "\n  name: talvex.db\n");
  Session s(cfg);
  EXPECT_EQ(s.ConfigFile(), cfg);
  EXPECT_FALSE(s.Config().has_value());

  Result<db::DB*> first = s.GetDB();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->FilePath(), db.file());
  EXPECT_EQ((*first)->engine(), nullptr);
  EXPECT_FALSE(stdfs::exists(db.dir())) << "asking for the handle must not create the database";
  Result<db::DB*> again = s.MustGetDB();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
}

TEST(SessionTest, AConfigurationThatFailsToLoadFailsEveryCall) {
  talvex::test::ScratchDir dir;
  Session s(dir / "missing.yaml");
  for (int i = 0; i < 2; ++i) {
    Result<db::DB*> h = s.GetDB();
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(h.error().message().starts_with("数据库配置文件加载失败: 加载配置文件 " + (dir / "missing.yaml") + " 失败: "))
        << h.error().message();
  }
  // No logger in a test: the fatal line writes nothing and the error comes back.
  Result<db::DB*> must = s.MustGetDB();
  ASSERT_FALSE(must.ok());
  EXPECT_TRUE(must.error().message().starts_with("数据库初始化失败: 数据库配置文件加载失败: ")) << must.error().message();
}

// A silent exit stops at the slot (the parser must print nothing for it);
// any other error goes on to the parser.
TEST(SessionTest, WithSessionKeepsASilentExitFromTheParser) {
  struct Case {
    Error returned;
    bool to_parser;
    std::optional<int> kept_status;
  };
  const Case cases[] = {
      {Error(), false, std::nullopt},
      {Error("坏了"), true, std::nullopt},
      {Error::SilentExit(1), false, 1},
      {Error::SilentExit(3), false, 3},
  };
  for (const auto& c : cases) {
    auto slot = std::make_shared<SessionSlot>();
    Session* seen = nullptr;
    cli::Action action = WithSession(slot, [&](cli::Command&, const cli::Args&, Session& s) {
      seen = &s;
      return c.returned;
    });
    cli::Command cmd("x", "");
    const Error got = action(cmd, {});
    EXPECT_EQ(static_cast<bool>(got), c.to_parser) << c.returned.message();
    if (c.to_parser) {
      EXPECT_EQ(got.message(), c.returned.message());
    }
    EXPECT_EQ(slot->Exit().exit_status(), c.kept_status);
    // Without a start-up hook the action still gets a session: an empty one.
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen, &slot->Get());
    EXPECT_EQ(seen->ConfigFile(), "");
  }
}

}  // namespace
}  // namespace talvex::cmd
