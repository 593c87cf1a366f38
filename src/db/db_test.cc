#include "db/db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/database.h"
#include "testing/read_all.h"
#include "testing/scoped.h"

namespace talvex::db {
namespace {

namespace stdfs = std::filesystem;
using test::SQLiteProbe;

const std::vector<std::string> kTalvexTables = {
    "aliases", "attributes", "bootactions", "distributions", "firewalls", "networks",
    "partitions", "publickeys", "software", "nodes", "subnets"};

class DBTest : public ::testing::Test {
 protected:
  config::DBConfig Config(std::string type = "sqlite") { return db_.Config(std::move(type)); }

  // A file that a first initialisation made, with rows in it.
  void InitialiseWithRows() {
    ASSERT_FALSE(db_.Create());
    SQLiteProbe c(file_);
    ASSERT_EQ(c.Exec("INSERT INTO nodes (name, cpus, rack, rank) VALUES ('n1', 1, 1, 1), ('n2', 1, 1, 2);"
                     "INSERT INTO aliases (node_id, alias) VALUES (2, 'a');"
                     "INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES ('s', 'z', 'n', 'm');"
                     "INSERT INTO networks (node_id, subnet_id) VALUES (1, 1);"),
              "");
  }

  std::vector<std::string> Tables(SQLiteProbe& c) {
    return c.Rows("select name from sqlite_master where type='table' and name not like 'sqlite_%' "
                  "order by rowid");
  }

  test::ScopedUmask mask_{022};
  test::TestDatabase db_;
  const std::string& dir_ = db_.dir();
  const std::string& file_ = db_.file();
};

TEST_F(DBTest, ConnectByType) {
  struct Case {
    std::string type;
    std::string err;  // empty: opens the file
    bool prefix = false;  // err is how the message begins
  };
  const std::vector<Case> cases = {
      {"sqlite", ""},
      {"sqlite3", ""},
      {"SQLite", ""},
      {"SQLITE3", ""},
      // A server: nothing listens on the socket, and no file is made.
      {"mysql", "数据库连接失败: ", true},
      {"MySQL", "数据库连接失败: ", true},
      {"MariaDB", "数据库连接失败: ", true},
      {"postgres", "不支持的数据库类型: postgres(仅支持 sqlite、sqlite3、mysql)"},
      {"", "不支持的数据库类型: (仅支持 sqlite、sqlite3、mysql)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type);
    stdfs::remove_all(db_.root().path() + "/var");
    config::DBConfig c = Config(tc.type);
    c.Socket = db_.root().path() + "/no.sock";
    DB db(c);
    const Error err = db.Connect(true);
    if (tc.prefix) {
      EXPECT_EQ(err.message().rfind(tc.err, 0), 0u) << err.message();
      EXPECT_EQ(db.connection(), nullptr);
    } else {
      EXPECT_EQ(err.message(), tc.err);
    }
    EXPECT_EQ(db.engine() != nullptr, tc.err.empty());
    EXPECT_EQ(stdfs::exists(file_), tc.err.empty());
    // Connected once, a second call succeeds at once.
    if (tc.err.empty()) {
      EXPECT_FALSE(db.Connect(false));
    }
  }
}

TEST_F(DBTest, ConnectWithoutCreate) {
  DB db(Config());
  EXPECT_EQ(db.Connect(false).message(), "数据库文件不存在: " + file_ + ", 请先初始化.");
  EXPECT_FALSE(stdfs::exists(dir_));
}

TEST_F(DBTest, ConnectFailures) {
  // A name below a folder that does not exist: only Path is made, and
  // SQLite cannot open the file.
  config::DBConfig c = Config();
  c.Name = "sub/talvex.db";
  DB db(c);
  const Error err = db.Connect(true);
  EXPECT_EQ(err.message(),
            "数据库连接失败: unable to open database file: no such file or directory");
  EXPECT_TRUE(stdfs::is_directory(dir_));
  EXPECT_FALSE(stdfs::exists(dir_ + "/sub"));
  EXPECT_EQ(db.engine(), nullptr);

  // A file where the folder should be.
  ASSERT_TRUE(stdfs::create_directories(db_.root().path() + "/x"));
  { std::FILE* f = std::fopen((db_.root().path() + "/x/f").c_str(), "w"); std::fclose(f); }
  c.Path = db_.root().path() + "/x/f/db";
  DB db2(c);
  EXPECT_EQ(db2.Connect(true).message().rfind("创建数据库目录失败: ", 0), 0u)
      << db2.Connect(true).message();

  // Not a database.
  c = Config();
  { std::FILE* f = std::fopen(file_.c_str(), "w"); std::fputs(std::string(4096, 'x').c_str(), f); std::fclose(f); }
  DB db3(c);
  EXPECT_EQ(db3.Connect(true).message(), "数据库连接失败: file is not a database");
}

TEST_F(DBTest, InitSchemaOnANewFile) {
  DB db(Config());
  ASSERT_FALSE(db.InitSchema(false));
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_FALSE(db.Close());

  // After closing, the .db file alone holds the schema.
  EXPECT_FALSE(stdfs::exists(file_ + "-wal") && stdfs::file_size(file_ + "-wal") > 0);
  const std::string copy = db_.root().path() + "/copy.db";
  stdfs::copy_file(file_, copy);
  SQLiteProbe c(copy);
  EXPECT_EQ(Tables(c), kTalvexTables);
  EXPECT_EQ(c.One("select count(*) from sqlite_master where type='trigger'"), "1");
  EXPECT_EQ(c.One("PRAGMA journal_mode"), "wal");
}

TEST_F(DBTest, ForcedRunRecreatesAndKeepsForeignTables) {
  InitialiseWithRows();
  {
    SQLiteProbe c(file_);
    ASSERT_EQ(c.Exec("CREATE TABLE inventory (id INTEGER PRIMARY KEY, what TEXT);"
                     "INSERT INTO inventory (what) VALUES ('rack');"),
              "");
  }
  DB db(Config());
  db.SetConfirmInput(db_.ConfirmInput(" Yes \n"));
  ASSERT_FALSE(db.InitSchema(true));
  ASSERT_FALSE(db.Close());

  SQLiteProbe c(file_);
  EXPECT_EQ(c.One("select count(*) from nodes") + c.One("select count(*) from aliases"), "00");
  EXPECT_EQ(c.One("select what from inventory"), "rack");
  std::vector<std::string> want = kTalvexTables;
  want.insert(want.begin(), "inventory");
  auto got = Tables(c);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(c.One("select count(*) from sqlite_master where name='trg_nodes_before_delete'"), "1");
  ASSERT_EQ(c.Exec("INSERT INTO nodes (name, cpus, rack, rank) VALUES ('n', 1, 1, 1)"), "");
  EXPECT_EQ(c.One("select id from nodes"), "1");
}

// Without force an existing file is refused with a silent exit: the
// warnings were the answer, so the shell prints no error line of its own.
TEST_F(DBTest, ExistingFileWithoutForceIsASilentExit) {
  InitialiseWithRows();
  const std::string before = test::ReadAll(file_);
  DB db(Config());
  const Error err = db.InitSchema(false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.exit_status(), 1);
  EXPECT_EQ(err.message(), "");
  EXPECT_EQ(db.engine(), nullptr) << "the file must not be opened";
  EXPECT_EQ(test::ReadAll(file_), before);
}

TEST_F(DBTest, ForcedRunCancelled) {
  InitialiseWithRows();
  for (const char* answer : {"n\n", "\n", "", "a\nb\nc\n", "y"}) {
    SCOPED_TRACE(testing::PrintToString(answer));
    DB db(Config());
    db.SetConfirmInput(db_.ConfirmInput(answer));
    EXPECT_EQ(db.InitSchema(true).message(), "用户取消操作");
    EXPECT_EQ(db.engine(), nullptr) << "the file must not be opened";
  }
  SQLiteProbe c(file_);
  EXPECT_EQ(c.One("select count(*) from nodes"), "2");
}

TEST_F(DBTest, ForcedRunMovesADamagedFileAsideAndStartsAfresh) {
  // Each fixture leaves a file SQLite refuses: one that is no database at
  // all, one whose header promises more pages than the file holds, and one
  // with a damaged page that only the drops meet.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> damage;
    // A side file planted beside it that SQLite leaves in place while it
    // fails (it removes a -wal or -journal it cannot use itself).
    const char* side;
  };
  const std::vector<Case> cases = {
      {"random bytes",
       [](const std::string& f) {
         std::string bytes(8192, '\0');
         unsigned x = 12345;
         for (char& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
         std::FILE* out = std::fopen(f.c_str(), "w");
         std::fwrite(bytes.data(), 1, bytes.size(), out);
         std::fclose(out);
       },
       "-shm"},
      {"truncated database",
       [](const std::string& f) { stdfs::resize_file(f, stdfs::file_size(f) / 2); },
       nullptr},
      {"last page overwritten",
       [](const std::string& f) {
         const std::string junk(4096, '\x5a');
         std::FILE* out = std::fopen(f.c_str(), "r+");
         std::fseek(out, -4096, SEEK_END);
         std::fwrite(junk.data(), 1, junk.size(), out);
         std::fclose(out);
       },
       nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    stdfs::remove_all(db_.root().path() + "/var");
    InitialiseWithRows();
    tc.damage(file_);
    const std::string side = tc.side ? tc.side : "";
    if (tc.side) {
      std::FILE* f = std::fopen((file_ + side).c_str(), "w");
      std::fputs("side", f);
      std::fclose(f);
    }
    const std::string before = test::ReadAll(file_);

    DB db(Config());
    db.SetConfirmInput(db_.ConfirmInput("y\n"));
    const Error err = db.InitSchema(true);
    ASSERT_FALSE(err) << err.message();
    ASSERT_FALSE(db.Close());

    std::vector<std::string> moved;
    for (const auto& e : stdfs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name.rfind("talvex.db.damaged-", 0) == 0) moved.push_back(name);
    }
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(moved.size(), tc.side ? 2u : 1u) << testing::PrintToString(moved);
    EXPECT_EQ(test::ReadAll(dir_ + "/" + moved[0]), before) << "kept as it was";
    if (tc.side) {
      EXPECT_EQ(moved[1], moved[0] + side);
      EXPECT_FALSE(stdfs::exists(file_ + side));
    }

    SQLiteProbe c(file_);
    EXPECT_EQ(Tables(c), kTalvexTables);
    EXPECT_EQ(c.One("select count(*) from nodes"), "0");
  }
}

TEST_F(DBTest, ForcedRunFailingOnADropChangesNothing) {
  // A table of the administrator's that refers to `nodes` and holds rows:
  // dropping `nodes` fails at once, or, for a deferred key, at the commit.
  struct Case {
    const char* reference;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"REFERENCES nodes (id)", "FOREIGN KEY constraint failed"},
      {"REFERENCES nodes (id) DEFERRABLE INITIALLY DEFERRED",
       "数据表创建失败: FOREIGN KEY constraint failed"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.reference);
    stdfs::remove_all(db_.root().path() + "/var");
    InitialiseWithRows();
    {
      SQLiteProbe c(file_);
      ASSERT_EQ(c.Exec(std::string("CREATE TABLE racks (id INTEGER PRIMARY KEY, node_id INTEGER ") +
                       tc.reference + "); INSERT INTO racks (node_id) VALUES (1);"),
                "");
    }
    DB db(Config());
    db.SetConfirmInput(db_.ConfirmInput("y\n"));
    EXPECT_EQ(db.InitSchema(true).message(), tc.err);
    ASSERT_FALSE(db.Close());

    SQLiteProbe c(file_);
    auto tables = Tables(c);
    EXPECT_EQ(std::vector<std::string>(tables.begin(), tables.begin() + 11), kTalvexTables);
    EXPECT_EQ(c.One("select group_concat(name) from nodes"), "n1,n2");
    EXPECT_EQ(c.One("select alias from aliases"), "a");
    EXPECT_EQ(c.One("select count(*) from networks"), "1");
    EXPECT_EQ(c.One("select count(*) from sqlite_master where type='trigger'"), "1");
    // The trigger still does its work: the old schema is whole.
    EXPECT_EQ(c.Exec("DELETE FROM racks; DELETE FROM nodes WHERE id = 2"), "");
    EXPECT_EQ(c.One("select count(*) from aliases"), "0");
  }
}

TEST_F(DBTest, ForcedRunFailingOnAScriptChangesNothing) {
  // An index that takes the name of a table to be created makes the
  // eleventh script fail after ten have run.
  ASSERT_TRUE(stdfs::create_directories(dir_));
  {
    SQLiteProbe c(file_);
    ASSERT_EQ(c.Exec("CREATE TABLE other (x TEXT); CREATE INDEX subnets ON other (x);"), "");
  }
  DB db(Config());
  db.SetConfirmInput(db_.ConfirmInput("y\n"));
  const Error err = db.InitSchema(true);
  EXPECT_EQ(err.message(), "数据表创建失败: there is already an index named subnets");
  ASSERT_FALSE(db.Close());
  SQLiteProbe c(file_);
  EXPECT_EQ(c.Rows("select type, name from sqlite_master order by rowid"),
            (std::vector<std::string>{"table|other", "index|subnets"}));
}

}  // namespace
}  // namespace talvex::db
