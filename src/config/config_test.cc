#include "config/config.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/defaults.h"

namespace talvex::config {
namespace {

namespace stdfs = std::filesystem;

// Every case runs in a fresh working directory holding ./talvex.yaml, so the
// search stops there and never reaches the machine's /etc.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talvex-config-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = stdfs::current_path();
    stdfs::current_path(dir_);
    for (const char* v : kVars) unsetenv(v);
    SetConfigFile("");
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    SetConfigFile("");
    stdfs::current_path(old_cwd_);
    stdfs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }

  static constexpr const char* kVars[] = {"TALVEX_DB_PATH", "TALVEX_DB_PORT", "TALVEX_LOG_LEVEL",
                                          "TALVEX_DB_TYPE", "TALVEX_CLUSTER_NAME", "TALVEX_LOG_FORMAT"};
  std::string dir_;
  stdfs::path old_cwd_;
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
  const char* old_home = getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", dir_.c_str(), 1);
  stdfs::create_directory(dir_ + "/.talvex.yaml");
  auto r = LoadConfig();
  setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "加载配置文件 " + dir_ + "/.talvex.yaml 失败: read " + dir_ +
                                     "/.talvex.yaml: is a directory");
}

TEST_F(LoadConfigTest, ConfigFlagReadsExactlyThatFile) {
  Write("talvex.yaml", "db:\n  name: from-cwd\n");
  Write("other.yaml", "db:\n  name: from-flag\n");
  SetConfigFile("other.yaml");
  auto c = LoadConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->DB.Name, "from-flag");

  SetConfigFile("/dev/zero");
  auto endless = LoadConfig();
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message(), "加载配置文件 /dev/zero 失败: read /dev/zero: file too large");

  SetConfigFile(dir_ + "/missing.yaml");
  auto r = LoadConfig();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("加载配置文件 " + dir_ + "/missing.yaml 失败: open "))
      << r.error().message();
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
