#include "config/config.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <optional>

#include <gtest/gtest.h>

#include "config/defaults.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::config {
namespace {

namespace stdfs = std::filesystem;

// Every case runs in a fresh working directory holding ./talvex.yaml, so the
// search stops there and never reaches the machine's /etc.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) env_.emplace_back(v, std::nullopt);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }

  static constexpr const char* kVars[] = {"TALVEX_DB_PATH", "TALVEX_DB_PORT", "TALVEX_LOG_LEVEL",
                                          "TALVEX_DB_TYPE", "TALVEX_CLUSTER_NAME", "TALVEX_LOG_FORMAT"};
  test::ScratchDir scratch_{"talvex-config-test"};
  const std::string dir_ = scratch_.path();
  test::ScopedCwd cwd_{dir_};
  std::list<test::ScopedEnv> env_;  // kVars unset; a test may set them
};

TEST_F(LoadConfigTest, EmptyFileGivesTheDefaults) {
  Write("talvex.yaml", "");
  auto c = LoadConfig();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->DB.Type, "sqlite");
  EXPECT_EQ(c->DB.Name, "talvex.db");
  EXPECT_EQ(c->DB.Path, "/var/lib/talvex");
  EXPECT_EQ(c->DB.Socket, "/var/lib/talvex/mysql/mysqld.sock");
  EXPECT_EQ(c->DB.Host, "localhost");
  EXPECT_EQ(c->DB.Port, 3306);
  EXPECT_FALSE(c->DB.Verbose);
  EXPECT_EQ(c->Log.Level, "");
  EXPECT_EQ(c->Cluster.Name, "");
}

TEST_F(LoadConfigTest, FileEnvironmentAndDefaultsInPrecedence) {
  Write("talvex.yaml",
        "DB:\n  Path: /srv/db\n  port: \"5432\"\n  verbose: 1\n  name: 123\n  extra: ignored\n"
        "log:\n  level: warn\ncluster:\n  ADMIN_EMAIL: a@b.c\n  time_zone: UTC\n  node_prefix: n\n");
  setenv("TALVEX_DB_PATH", "/env/db", 1);
  setenv("TALVEX_DB_TYPE", "", 1);          // empty: unset
  setenv("TALVEX_LOG_LEVEL", "debug", 1);   // the file holds log.level
  setenv("TALVEX_LOG_FORMAT", "json", 1);   // the file does not hold log.format
  setenv("TALVEX_CLUSTER_NAME", "c1", 1);   // nor cluster.name
  auto c = LoadConfig();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->DB.Path, "/env/db");
  EXPECT_EQ(c->DB.Type, "sqlite");
  EXPECT_EQ(c->DB.Port, 5432);
  EXPECT_TRUE(c->DB.Verbose);
  EXPECT_EQ(c->DB.Name, "123");
  EXPECT_EQ(c->Log.Level, "debug");
  EXPECT_EQ(c->Log.Format, "");
  EXPECT_EQ(c->Cluster.Name, "");
  EXPECT_EQ(c->Cluster.AdminEmail, "a@b.c");
  EXPECT_EQ(c->Cluster.TimeZone, "UTC");
  EXPECT_EQ(c->Cluster.NodePrefix, "n");
}

TEST_F(LoadConfigTest, NullValueFallsBackToTheDefault) {
  Write("talvex.yaml", "db:\n  path:\n  type: SQLite\n");
  auto c = LoadConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->DB.Path, "/var/lib/talvex");
  EXPECT_EQ(c->DB.Type, "SQLite");
}

TEST_F(LoadConfigTest, Failures) {
  struct Case {
    const char* file;   // content of ./talvex.yaml; nullptr: make it a directory
    const char* env_port;
    const char* message_start;
  };
  const Case cases[] = {
      {nullptr, nullptr, "加载配置文件 ./talvex.yaml 失败: read ./talvex.yaml: is a directory"},
      {"db: [1\n", nullptr, "加载配置文件 ./talvex.yaml 失败: While parsing config: "},
      {"- a\n", nullptr, "加载配置文件 ./talvex.yaml 失败: While parsing config: "},
      {"db:\n  a: 1\n  a: 2\n", nullptr, "加载配置文件 ./talvex.yaml 失败: While parsing config: 3:3: duplicate key"},
      {"db:\n  verbose: yes\n", nullptr, "解码配置到结构体失败: "},
      {"db: 5\n", nullptr, "解码配置到结构体失败: "},
      {"", "letters", "解码配置到结构体失败: 'db.port' "},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(dir_ + "/talvex.yaml");
    if (c.file) {
      Write("talvex.yaml", c.file);
    } else {
      stdfs::create_directory(dir_ + "/talvex.yaml");
    }
    if (c.env_port) {
      setenv("TALVEX_DB_PORT", c.env_port, 1);
    } else {
      unsetenv("TALVEX_DB_PORT");
    }
    auto r = LoadConfig();
    ASSERT_FALSE(r.ok()) << (c.file ? c.file : "(dir)");
    EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << r.error().message();
  }
}

// The first candidate whose status can be had is the one read, even when it
// cannot be read: the search does not go on to /etc.
TEST_F(LoadConfigTest, AnUnreadableHomeFileStopsTheSearch) {
  std::optional<test::ScopedEnv> home(std::in_place, "HOME", dir_);
  stdfs::create_directory(dir_ + "/.talvex.yaml");
  auto r = LoadConfig();
  home.reset();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "加载配置文件 " + dir_ + "/.talvex.yaml 失败: read " + dir_ +
                                     "/.talvex.yaml: is a directory");
}

TEST_F(LoadConfigTest, ConfigFlagReadsExactlyThatFile) {
  Write("talvex.yaml", "db:\n  name: from-cwd\n");
  Write("other.yaml", "db:\n  name: from-flag\n");
  auto c = LoadConfig("other.yaml");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->DB.Name, "from-flag");

  auto endless = LoadConfig("/dev/zero");
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message(), "加载配置文件 /dev/zero 失败: read /dev/zero: file too large");

  auto r = LoadConfig(dir_ + "/missing.yaml");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("加载配置文件 " + dir_ + "/missing.yaml 失败: open "))
      << r.error().message();
}

// Run as root, a file that someone else owns or may write is passed over in
// the search (the next place is read) and refused when --config names it.
// What counts is the file read, not a link leading to it.
TEST_F(LoadConfigTest, RootReadsOnlyFilesThatRootAloneCanWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another owner";
  constexpr uid_t kNobody = 65534;
  stdfs::create_directory(dir_ + "/home");
  std::optional<test::ScopedEnv> home(std::in_place, "HOME", dir_ + "/home");
  Write("home/.talvex.yaml", "db:\n  name: from-home\n");

  struct Case {
    uid_t owner;
    mode_t mode;
    bool through_link;  // ./talvex.yaml is a link owned by nobody to the file
    bool read;          // false: passed over for the home file
  };
  const Case cases[] = {
      {0, 0644, false, true},       {0, 0600, false, true},       {0, 0444, false, true},
      {0, 0664, false, false},      {0, 0646, false, false},      {0, 0666, false, false},
      {kNobody, 0644, false, false}, {kNobody, 0600, false, false},
      {0, 0644, true, true},        {kNobody, 0644, true, false},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("owner {} mode {:o} link {}", c.owner, c.mode, c.through_link);
    stdfs::remove(dir_ + "/talvex.yaml");
    stdfs::remove(dir_ + "/real.yaml");
    const std::string file = dir_ + (c.through_link ? "/real.yaml" : "/talvex.yaml");
    std::ofstream(file) << "db:\n  name: from-cwd\n";
    ASSERT_EQ(chown(file.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (c.through_link) {
      stdfs::create_symlink("real.yaml", dir_ + "/talvex.yaml");
      ASSERT_EQ(lchown((dir_ + "/talvex.yaml").c_str(), kNobody, kNobody), 0);
    }
    auto r = LoadConfig("");
    ASSERT_TRUE(r.ok()) << what << ": " << r.error().message();
    EXPECT_EQ(r->DB.Name, c.read ? "from-cwd" : "from-home") << what;

    auto named = LoadConfig(file);
    if (c.read) {
      ASSERT_TRUE(named.ok()) << what << ": " << named.error().message();
      EXPECT_EQ(named->DB.Name, "from-cwd") << what;
    } else {
      ASSERT_FALSE(named.ok()) << what;
      EXPECT_TRUE(named.error().message().starts_with("加载配置文件 " + file + " 失败: 属主为 "))
          << named.error().message();
      EXPECT_NE(named.error().message().find(fmt::format("、权限为 {:04o}，以 root 运行时", c.mode)),
                std::string::npos)
          << named.error().message();
    }
  }
  home.reset();

  // A device node is root's own whatever its mode: --config /dev/null still
  // means no settings from a file.
  auto none = LoadConfig("/dev/null");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none->DB.Name, "talvex.db");
}

// A FIFO is refused without being opened: reading one whose writer sends
// nothing would wait for ever. In the search it ends loading, as a
// directory does.
TEST_F(LoadConfigTest, AFifoIsRefusedBeforeItIsOpened) {
  ASSERT_EQ(mkfifo((dir_ + "/talvex.yaml").c_str(), 0600), 0);
  // An idle writer: the descriptor stays open and writes nothing.
  const int writer = open((dir_ + "/talvex.yaml").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  auto searched = LoadConfig();
  auto named = LoadConfig(dir_ + "/talvex.yaml");
  close(writer);
  ASSERT_FALSE(searched.ok());
  EXPECT_EQ(searched.error().message(), "加载配置文件 ./talvex.yaml 失败: ./talvex.yaml 不是普通文件");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message(),
            "加载配置文件 " + dir_ + "/talvex.yaml 失败: " + dir_ + "/talvex.yaml 不是普通文件");
}

TEST_F(LoadConfigTest, DefaultFileReadsBackAsTheDefaultRecord) {
  ASSERT_FALSE(WriteDefaultConfig(dir_ + "/talvex.yaml"));
  auto c = LoadConfig();
  ASSERT_TRUE(c.ok()) << c.error().message();
  const Config d = DefaultConfig();
  EXPECT_EQ(c->DB.Type, d.DB.Type);
  EXPECT_EQ(c->DB.Path, d.DB.Path);
  EXPECT_EQ(c->DB.Name, d.DB.Name);
  EXPECT_EQ(c->DB.Host, "");
  EXPECT_EQ(c->DB.Port, 0);
  EXPECT_EQ(c->DB.Socket, "");
  EXPECT_EQ(c->Log.Level, "info");
  EXPECT_EQ(c->Log.FilePath, "/var/log/talvex/talvex.log");
  EXPECT_EQ(c->Cluster.Name, "default-cluster");
  EXPECT_EQ(c->Cluster.AdminEmail, "admin@example.com");
  EXPECT_EQ(c->Cluster.TimeZone, "Asia/Shanghai");
  EXPECT_EQ(c->Cluster.NodePrefix, "node");
}

}  // namespace
}  // namespace talvex::config
