/*
 * Pins down the texts an install record is made of: the prefix or refusal for a name and version,
 * the env_vars object written and read back, the JSON argument arrays, the timestamp and the user
 * name. Most checks compare whole strings, so a changed key order, escape or message fails here.
 * The clock and user tests set environment variables through ScopedEnv objects held in a block.
 */
#include "soft/install_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "soft/test_support.h"
#include "testing/scoped.h"

namespace talvex::soft {
namespace {

TEST(ResolvePrefixTest, DefaultLayoutAndRefusedNames) {
  struct Case {
    std::string name, version;
    std::optional<std::string> prefix;
    std::string want;  // the prefix, or the error
  };
  // Name and version are checked even when an explicit prefix keeps them out of the path: "1..2"
  // is refused with "/opt/x" given. A name that breaks both rules, such as "..", gets the path
  // message.
  const std::vector<Case> cases = {
      {"openmpi", "4.1.6", std::nullopt, "/opt/talvex/software/openmpi/4.1.6"},
      {"htop", "", std::nullopt, "/opt/talvex/software/htop"},
      {"lua", "5.4", std::string("/usr/local"), "/usr/local"},
      {"lua", "5.4", std::string("rel/dir"), "rel/dir"},
      {"lua", "5.4", std::string(""), "未指定安装路径 (--prefix)"},
      {"a/b", "1", std::nullopt, "软件名不能含有 / 或 .. (会成为路径): a/b"},
      {"..", "1", std::nullopt, "软件名不能含有 / 或 .. (会成为路径): .."},
      {"x", "../../etc", std::nullopt, "版本号不能含有 / 或 .. (会成为路径): ../../etc"},
      {"x", "1..2", std::string("/opt/x"), "版本号不能含有 / 或 .. (会成为路径): 1..2"},
      {".hidden", "", std::nullopt,
       "软件名不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): .hidden"},
      {"x", "1 0", std::nullopt,
       "版本号不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): 1\\x200"},
      {"", "", std::nullopt, "软件名不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.version);
    Result<std::string> got = ResolvePrefix(c.name, c.version, c.prefix);
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }
}

TEST(InstallRecordTest, EnvJsonCarriesTheRecordsFiles) {
  const std::string env = R"({"APP_ROOT":"/opt/a","PATH":["/opt/a/bin"]})";
  InstallRecord r;
  r.env_vars = RecordEnvJson(env, "/m/app/1.0", "abc");
  EXPECT_EQ(r.env_vars,
            R"({"modulefile":"/m/app/1.0","manifest_sha256":"abc","APP_ROOT":"/opt/a","PATH":["/opt/a/bin"]})");
  ReadRecordEnv(r);
  EXPECT_EQ(r.modulefile, "/m/app/1.0");
  EXPECT_EQ(r.manifest_sha256, "abc");

  r.env_vars = RecordEnvJson("{}", "", "abc");
  EXPECT_EQ(r.env_vars, R"({"manifest_sha256":"abc"})");
  // r still holds "/m/app/1.0" from the first read, so this also shows that an absent key clears
  // the field.
  ReadRecordEnv(r);
  EXPECT_EQ(r.modulefile, "");

  // Rows written by anything else give up neither.
  for (const std::string text : {"", "not json", R"({"modulefile":1})", R"({"modulefile":"a")"}) {
    InstallRecord other;
    other.env_vars = text;
    ReadRecordEnv(other);
    EXPECT_EQ(other.modulefile + other.manifest_sha256, "") << text;
  }
}

TEST(InstallRecordTest, JsonArraysAndTimestamps) {
  EXPECT_EQ(JsonStringArray({}), "[]");
  EXPECT_EQ(JsonStringArray({"CFLAGS=-O2 \"-g\"", "a\\b", "tab\t"}),
            R"(["CFLAGS=-O2 \"-g\"","a\\b","tab\u0009"])");
  {
    ::talvex::test::ScopedEnv tz("TZ", "Asia/Shanghai");
    // The C library keeps the zone it has loaded, so it must be told to read TZ again, here and
    // once more after the block.
    tzset();
    EXPECT_THAT(LocalTimestamp(), ::testing::MatchesRegex(
                                      R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\+08:00)"));
  }
  tzset();
}

TEST(InstallRecordTest, InstallUserPrefersSudo) {
  {
    ::talvex::test::ScopedEnv sudo("SUDO_USER", "alice");
    EXPECT_EQ(InstallUser(), "alice");
  }
  ::talvex::test::ScopedEnv sudo("SUDO_USER", std::nullopt);
  EXPECT_FALSE(InstallUser().empty());
  EXPECT_NE(InstallUser(), "alice");
}

}  // namespace
}  // namespace talvex::soft
