/*
 * Runs the log file code against a real scratch folder and real environment variables. Opening is
 * tested by planting something at the log path and comparing the descriptor or the exact error
 * text; the user's path is tested by setting XDG_STATE_HOME and HOME and comparing the result.
 */
#include "log/logfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::log {
namespace {

namespace stdfs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_, which is initialised from it.
  test::ScratchDir scratch_{"talvex-logfile-test"};
  const std::string dir_ = scratch_.path();
};

TEST_F(LogFileTest, OpeningRules) {
  struct Case {
    const char* name;
    // Runs just before the open, when the parent of logdir exists but logdir itself does not.
    std::function<void(const std::string& logdir, const std::string& file)> plant;
    // {f} and {d} in the text stand for the case's log file and log folder, filled in before the
    // comparison.
    const char* error;  // nullptr: opens
  };
  const Case cases[] = {
      {"missing folder and file", [](const std::string&, const std::string&) {}, nullptr},
      {"existing file",
       [](const std::string& d, const std::string& f) {
         stdfs::create_directories(d);
         std::ofstream(f) << "old\n";
       },
       nullptr},
      {"link to a file",
       [](const std::string& d, const std::string& f) {
         stdfs::create_directories(d);
         std::ofstream(d + "/target") << "";
         // The target is a regular file that could be opened, so the refusal is owed to the link
         // alone.
         stdfs::create_symlink(d + "/target", f);
       },
       "打开日志文件失败: open {f}: too many levels of symbolic links"},
      {"dangling link",
       [](const std::string& d, const std::string& f) {
         stdfs::create_directories(d);
         stdfs::create_symlink(d + "/nowhere", f);
       },
       "打开日志文件失败: open {f}: too many levels of symbolic links"},
      // Nobody reads the FIFO: the open must neither wait nor succeed.
      {"FIFO without a reader",
       [](const std::string& d, const std::string& f) {
         stdfs::create_directories(d);
         // A failed ASSERT leaves only this lambda, not the test, so the loop would still go on to
         // the open.
         ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
       },
       "打开日志文件失败: open {f}: no such device or address"},
      {"directory",
       [](const std::string& d, const std::string& f) { stdfs::create_directories(d + "/" + stdfs::path(f).filename().string()); },
       "打开日志文件失败: open {f}: is a directory"},
      {"file where the folder belongs",
       [](const std::string& d, const std::string&) { std::ofstream(d) << ""; },
       "创建日志目录失败: mkdir {d}: not a directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a numbered folder of its own, such as 0/talvex for the first, so nothing
    // planted by one case can affect the next.
    const std::string logdir = dir_ + "/" + std::to_string(n++) + "/talvex";
    const std::string file = logdir + "/talvex.log";
    // Stops at the parent so that the case decides what stands at logdir: nothing, a folder or a
    // plain file.
    stdfs::create_directories(stdfs::path(logdir).parent_path());
    c.plant(logdir, file);
    Result<int> fd = OpenLogFile(logdir, file, 0755, 0600);
    if (c.error == nullptr) {
      ASSERT_TRUE(fd.ok()) << c.name << ": " << fd.error().message();
      ASSERT_EQ(write(*fd, "new\n", 4), 4);
      EXPECT_NE(fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
      // The open itself uses O_NONBLOCK, so this shows that the flag is cleared again before the
      // descriptor is handed out.
      EXPECT_EQ(fcntl(*fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
      close(*fd);
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Comparing only the end serves both cases that open: the new file holds just "new\n", while
      // the existing one began with "old\n".
      EXPECT_TRUE(text.ends_with("new\n")) << c.name;
      struct stat st;
      ASSERT_EQ(stat(logdir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      continue;
    }
    ASSERT_FALSE(fd.ok()) << c.name;
    std::string want = c.error;
    // Replaces the first match only, which is enough because each expected text has a single
    // placeholder.
    if (auto at = want.find("{f}"); at != std::string::npos) want.replace(at, 3, file);
    if (auto at = want.find("{d}"); at != std::string::npos) want.replace(at, 3, logdir);
    EXPECT_EQ(fd.error().message(), want) << c.name;
  }
}

// A FIFO that someone reads is opened but is still not a log file.
TEST_F(LogFileTest, AFifoWithAReaderIsRefused) {
  const std::string file = dir_ + "/talvex.log";
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
  // O_NONBLOCK lets the read end open without waiting for a writer. It must stay open until
  // OpenLogFile returns; without a reader the open would fail by itself and never get to the file
  // type check.
  const int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Result<int> fd = OpenLogFile(dir_, file, 0755, 0644);
  close(reader);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().message(), "打开日志文件失败: " + file + " 不是普通文件");
}

TEST_F(LogFileTest, NewFilesAndFoldersGetTheModesAsked) {
  // The umask takes bits away from the modes asked for, so it is fixed here to make the result
  // independent of the environment. 022 removes nothing from 0700 or 0600. It is put back before
  // the first assertion, so a failure cannot leave it changed for later tests.
  const mode_t old = umask(022);
  const std::string logdir = dir_ + "/state/talvex";
  Result<int> fd = OpenLogFile(logdir, logdir + "/talvex.log", 0700, 0600);
  umask(old);
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  close(*fd);
  // This parent was missing too, and gets the same mode as the log folder itself.
  EXPECT_EQ(stdfs::status(dir_ + "/state").permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(stdfs::status(logdir).permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(stdfs::status(logdir + "/talvex.log").permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST(UserLogFileTest, StateHomeThenHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"/srv/state", "/home/u", "/srv/state/talvex/talvex.log"},
      {nullptr, "/home/u", "/home/u/.local/state/talvex/talvex.log"},
      {"", "/home/u/", "/home/u/.local/state/talvex/talvex.log"},
      {"rel/state", "/home/u", "/home/u/.local/state/talvex/talvex.log"},
      {nullptr, "", nullptr},
      {nullptr, "home", nullptr},
      {nullptr, nullptr, nullptr},
      {"/srv/state", nullptr, "/srv/state/talvex/talvex.log"},
  };
  // Keeps an unset variable (nullopt) apart from an empty one, as the table has cases for both.
  auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const auto& c : cases) {
    const test::ScopedEnv xdg("XDG_STATE_HOME", value(c.xdg));
    const test::ScopedEnv home("HOME", value(c.home));
    const std::optional<std::string> got = UserLogFile();
    if (c.want) {
      // value_or turns a missing result into an ordinary mismatch instead of reading an empty
      // optional.
      EXPECT_EQ(got.value_or("(none)"), c.want) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

}  // namespace
}  // namespace talvex::log
