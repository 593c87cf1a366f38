/*
 * Checks the word splitting by itself, then whole validations with small shell programs in a
 * scratch folder, then the child runner underneath. The validation tests create an etc folder,
 * call ValidateContentAt on a target in it and compare the message, which holds a random file name
 * and is therefore matched in pieces around it. Afterwards two of them list the folder to see that
 * no temporary file stayed. An Error that converts to false means success throughout.
 */
#include "templating/validate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "templating/child.h"

namespace talvex::templating {
namespace {

using namespace std::chrono_literals;

// Runs accepted and refused commands through one table, with /t/x standing in for %s. The case a
// $FILE also lacks %s, yet the error is about $, because splitting fails before placeholders are
// looked at. For a %s && b the message names a single &, the first one met.
TEST(ValidatorArgvTest, WordsAndPlaceholders) {
  struct Case {
    std::string command;
    std::vector<std::string> argv;  // empty: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"dhcpd -t -cf %s", {"dhcpd", "-t", "-cf", "/t/x"}, ""},
      {"  nodeattr\t-f %s   -k \n", {"nodeattr", "-f", "/t/x", "-k"}, ""},
      {"prog --config=%s", {"prog", "--config=/t/x"}, ""},
      {"prog '%s' \"a b\" c\\ d", {"prog", "/t/x", "a b", "c d"}, ""},
      {"prog %s '$HOME' \"\\$HOME \\\"q\\\" \\n\" ''", {"prog", "/t/x", "$HOME", "$HOME \"q\" \\n", ""}, ""},
      {"prog %s 100%% '*.conf' ~", {"prog", "/t/x", "100%", "*.conf", "~"}, ""},
      {"sh -c 'exit 1 | true' %s", {"sh", "-c", "exit 1 | true", "/t/x"}, ""},
      {"", {}, "校验命令为空"},
      {"  ", {}, "校验命令为空"},
      {"dhcpd -t -cf", {}, "校验命令 'dhcpd -t -cf' 中没有 %s (新内容的文件), 它不会检查任何东西"},
      {"prog %d", {}, "校验命令 'prog %d' 中有未知的占位符 '%d' (只能用 %s 表示新内容的文件, %% 表示 %)"},
      {"prog %s %", {}, "校验命令 'prog %s %' 中有未知的占位符 '%' (只能用 %s 表示新内容的文件, %% 表示 %)"},
      {"prog 'x %s", {}, "校验命令 'prog 'x %s' 有误: 单引号未闭合"},
      {"prog \"x %s", {}, "校验命令 'prog \"x %s' 有误: 双引号未闭合"},
      {"prog %s \\", {}, "校验命令 'prog %s \\' 有误: 末尾的反斜杠"},
      {"dhcpd -t -cf %s >/dev/null", {},
       "校验命令 'dhcpd -t -cf %s >/dev/null' 不经过 shell 执行, 不能使用 '>' (需要时请加引号)"},
      {"a %s && b", {}, "校验命令 'a %s && b' 不经过 shell 执行, 不能使用 '&' (需要时请加引号)"},
      {"a $FILE", {}, "校验命令 'a $FILE' 不经过 shell 执行, 不能使用 '$' (需要时请加引号)"},
  };
  for (const Case& c : cases) {
    // Adds the command to a failure's output, since the cases share the same assertions.
    SCOPED_TRACE(c.command);
    Result<std::vector<std::string>> argv = ValidatorArgv(c.command, "/t/x");
    if (c.argv.empty()) {
      ASSERT_FALSE(argv.ok());
      EXPECT_EQ(argv.error().message(), c.error);
    } else {
      ASSERT_TRUE(argv.ok()) << argv.error().message();
      EXPECT_EQ(*argv, c.argv);
    }
  }
}

// Gives a test its own folder under /tmp and removes it with its contents afterwards.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so this has to be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/talvex-validate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Put(const std::string& name, const std::string& data, mode_t mode = 0644) {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is set and its path handed out.
    std::ofstream(path) << data;
    chmod(path.c_str(), mode);
    return path;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// Passes and fails the same checker by content alone. Its printed folder and file name show that
// the program runs in the target's folder and gets a relative name there.
TEST_F(ValidateTest, OutcomesOfTheProgram) {
  // A checker that reports what it saw: its folder, its file, and the
  // content; it rejects content holding "bad".
  const std::string checker = Put("check", R"(#!/bin/sh
echo "cwd=$(pwd) file=$1"
if grep -q bad "$1"; then echo "line 1: bad value" >&2; exit 3; fi
exit 0
)",
                                  0755);
  const std::string target = dir_ + "/etc/x.conf";
  ASSERT_EQ(mkdir((dir_ + "/etc").c_str(), 0755), 0);
  Put("etc/x.conf", "old\n");

  EXPECT_FALSE(ValidateContentAt(checker + " %s", "good\n", target));

  Error e = ValidateContentAt(checker + " %s", "bad\n", target);
  ASSERT_TRUE(e);
  const std::string& m = e.message();
  // The match stops before the random suffix; the next one starts after it, at the closing bracket
  // of the command.
  EXPECT_TRUE(m.starts_with("校验 " + target + " 失败 (" + checker + " .x.conf.talvex-")) << m;
  EXPECT_NE(m.find(": exit status 3):\ncwd=" + dir_ + "/etc file=.x.conf.talvex-"), std::string::npos) << m;
  // The checker writes this line to stderr and the cwd line to stdout, so both streams reach the
  // message. The final line break is gone because RunValidator trims it.
  EXPECT_TRUE(m.ends_with("\nline 1: bad value")) << m;

  // The target is untouched and no temporary file remains.
  EXPECT_EQ(Slurp(target), "old\n");
  // ls -A lists names starting with a dot, so a leftover .x.conf.talvex- file would make the
  // comparison fail.
  EXPECT_EQ(std::system(("test \"$(ls -A " + dir_ + "/etc)\" = x.conf").c_str()), 0);
}

// Covers runs that fail for reasons other than the content. The target does not exist here, which
// shows that validation needs its folder and not the file itself.
TEST_F(ValidateTest, FailuresThatAreNotTheContent) {
  ASSERT_EQ(mkdir((dir_ + "/etc").c_str(), 0755), 0);
  const std::string target = dir_ + "/etc/x.conf";
  // An `error` with %TEMP% is compared as the text before and after the temporary name; one
  // without it need merely occur in the message.
  struct Case {
    std::string name, command, error;
  };
  const std::vector<Case> cases = {
      {"not installed", "no-such-validator-4711 -t %s", "校验程序未安装: no-such-validator-4711"},
      {"not installed, by path", dir_ + "/nothing %s", "校验程序未安装: " + dir_ + "/nothing"},
      {"no output", "false %s", "校验 " + target + " 失败 (false %TEMP%: exit status 1), 没有输出"},
      {"killed by a signal", "sh -c 'kill -TERM $$' %s", "signal: terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = ValidateContentAt(c.command, "x\n", target);
    ASSERT_TRUE(e);
    const size_t temp = c.error.find("%TEMP%");
    if (temp == std::string::npos) {
      EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
    } else {
      EXPECT_TRUE(e.message().starts_with(c.error.substr(0, temp) + ".x.conf.talvex-")) << e.message();
      // 6 is the length of %TEMP%. The random suffix between the two pieces is left unchecked.
      EXPECT_TRUE(e.message().ends_with(c.error.substr(temp + 6))) << e.message();
    }
  }
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_ + "/etc)\"").c_str()), 0);
}

// Both sleeps last 30 s, so finishing within 5 s means that neither was waited for. The text
// printed before the limit still has to appear in the error.
TEST_F(ValidateTest, TimeLimitEndsTheProgramAndWhatItStarted) {
  ASSERT_EQ(mkdir((dir_ + "/etc").c_str(), 0755), 0);
  const std::string target = dir_ + "/etc/x.conf";
  const auto start = std::chrono::steady_clock::now();
  // The grandchild holds the output pipe open; the limit must end both.
  Error e = ValidateContentAt("sh -c 'echo started; sleep 30 & sleep 30' %s", "x\n", target, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("超过 0.3 秒未结束, 已终止):\nstarted"), std::string::npos) << e.message();
}

// The command writes 100000 bytes and then more, with a cap of 1000: the result holds exactly
// 1000, is marked truncated, and still has exit status 0, so reaching the cap does not count as a
// failure.
TEST(RunChildTest, OutputIsBoundedAndAPassingProgramIsQuick) {
  ChildLimits limits;
  limits.max_output = 1000;
  Result<ChildResult> r = RunChild("/bin/sh", {"sh", "-c", "head -c 100000 /dev/zero; echo done >&2"}, -1, limits);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->output.size(), 1000u);
  EXPECT_TRUE(r->truncated);

  // A program that exits at once while something it started keeps the pipe.
  const auto start = std::chrono::steady_clock::now();
  // The background sleep holds the pipe for 5 s, so a runner waiting for end of file would miss
  // the 3 s bound below.
  r = RunChild("/bin/sh", {"sh", "-c", "echo hi; sleep 5 &"}, -1);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(r->output, "hi\n");
  EXPECT_EQ(r->exit_status, 0);
}

}  // namespace
}  // namespace talvex::templating
