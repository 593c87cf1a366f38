#include "db/damaged.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scratch_dir.h"

namespace talvex::db {
namespace {

namespace stdfs = std::filesystem;

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DamagedTest, Codes) {
  EXPECT_TRUE(IsDamagedCode(SQLITE_NOTADB));
  EXPECT_TRUE(IsDamagedCode(SQLITE_CORRUPT));
  EXPECT_TRUE(IsDamagedCode(SQLITE_CORRUPT_INDEX));
  EXPECT_FALSE(IsDamagedCode(SQLITE_OK));
  EXPECT_FALSE(IsDamagedCode(SQLITE_CANTOPEN));
  EXPECT_FALSE(IsDamagedCode(SQLITE_CONSTRAINT_FOREIGNKEY));
  EXPECT_FALSE(IsDamagedCode(SQLITE_IOERR));
}

TEST(DamagedTest, StampIsLocalTimeThatSortsByTime) {
  const char* old_tz = getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(DamagedStamp(1797780600), "20261220-153000");
  EXPECT_EQ(DamagedStamp(1798761600 - 1), "20261231-235959");
  setenv("TZ", "CST-8", 1);  // no zone files needed
  tzset();
  EXPECT_EQ(DamagedStamp(1797780600), "20261220-233000");
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(DamagedTest, MovesTheFileAndItsSideFilesUnderOneFreeName) {
  struct Case {
    std::string name;
    std::vector<std::string> sides;  // side files present beside the database
    std::vector<std::string> taken;  // names that exist already
    std::string want;                // suffix the move must choose
  };
  const std::string s = ".damaged-20261220-153000";
  const std::vector<Case> cases = {
      {"alone", {}, {}, s},
      {"every side file", {"-wal", "-shm", "-journal"}, {}, s},
      {"name taken", {"-wal"}, {"db" + s}, s + "-2"},
      // A free main name whose side-file name is taken is no good either.
      {"side name taken", {"-wal"}, {"db" + s + "-journal", "db" + s + "-2"}, s + "-3"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    test::ScratchDir tmp;
    const std::string db = tmp.path() + "/db";
    Write(db, "main");
    for (const auto& side : tc.sides) Write(db + side, "side" + side);
    for (const auto& name : tc.taken) Write(tmp.path() + "/" + name, "old");

    Result<std::string> moved = MoveDamagedAside(db, "20261220-153000");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, db + tc.want);
    EXPECT_FALSE(stdfs::exists(db));
    EXPECT_EQ(Read(*moved), "main");
    for (const char* side : kSideFileSuffixes) {
      EXPECT_FALSE(stdfs::exists(db + side)) << side;
      const bool had = std::find(tc.sides.begin(), tc.sides.end(), side) != tc.sides.end();
      EXPECT_EQ(stdfs::exists(*moved + side), had) << side;
      if (had) {
        EXPECT_EQ(Read(*moved + side), std::string("side") + side);
      }
    }
    for (const auto& name : tc.taken) EXPECT_EQ(Read(tmp.path() + "/" + name), "old") << name;
  }
}

TEST(DamagedTest, AFailedMoveSaysWhy) {
  test::ScratchDir tmp;
  Result<std::string> moved = MoveDamagedAside(tmp.path() + "/missing", "20261220-153000");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(),
            "rename " + tmp.path() + "/missing: no such file or directory");
}

}  // namespace
}  // namespace talvex::db
