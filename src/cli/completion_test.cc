// Completion: the candidates the request command computes, and the scripts
// driven through real shells against the clidemo program on PATH.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cli/defaults.h"
#include "cli/demo_tree.h"
#include "testing/scratch_dir.h"

namespace talvex::cli {
namespace {

// Joins the values with spaces in the order they came, so a comparison checks the order as well;
// descriptions are dropped.
std::string namesOf(const Completions& c) {
  std::string s;
  for (const auto& [value, desc] : c.items) s += (s.empty() ? "" : " ") + value;
  return s;
}

// The last word of each case is the partial one. In "-v --config x t" the x must be taken as the
// value of --config, or "t" would no longer complete at the root. In "-ft r" the f is a switch and
// t takes the next word, hence "rpm". After "init config -fv" neither --force nor --verbose is
// offered, in long or short form.
TEST(CompletionTest, Candidates) {
  const struct {
    Args words;
    std::string want;
    int directive;
  } cases[] = {
      {{""}, "completion help init soft tmpl", kCompleteNoFiles},
      {{"s"}, "soft", kCompleteNoFiles},
      {{"sec"}, "", kCompleteNoFiles},  // hidden
      {{"soft", ""}, "install", kCompleteNoFiles},
      {{"-v", "--config", "x", "t"}, "tmpl", kCompleteNoFiles},
      {{"--config=/x", "so"}, "soft", kCompleteNoFiles},
      {{"completion", ""}, "bash fish powershell zsh", kCompleteNoFiles},
      // Positional arguments of a leaf: file names, until the rule is met.
      {{"soft", "install", ""}, "", 0},
      {{"soft", "install", "x", ""}, "", kCompleteNoFiles},
      {{"soft", "install", "--", "-"}, "", 0},
      // Flags of the selected command, inherited ones included; given ones
      // are not offered again.
      {{"soft", "install", "--ty"}, "--type", kCompleteNoFiles},
      {{"soft", "install", "-t", "rpm", "--co"}, "--config", kCompleteNoFiles},
      {{"soft", "install", "-t", "rpm", "--t"}, "", kCompleteNoFiles},
      {{"init", "config", "-fv", "-"}, "--config --help --no-color --path -h -p", kCompleteNoFiles},
      {{"tmpl", "dump", "-o"}, "-o", kCompleteNoFiles},
      // A flag's value: its choices where it has them, else file names.
      {{"soft", "install", "--type", ""}, "source binary rpm deb", kCompleteNoFiles},
      {{"soft", "install", "-ft", "r"}, "rpm", kCompleteNoFiles},
      {{"soft", "install", "--prefix", ""}, "", 0},
      {{"--config", ""}, "", 0},
      {{"soft", "install", "--src-path=/e"}, "", 0},
      // Arguments offered by the command itself.
      {{"tmpl", "render", ""}, "autofs nfs ntp", kCompleteNoFiles},
      {{"tmpl", "render", "--hostname", "h", "n"}, "nfs ntp", kCompleteNoFiles},
      {{"tmpl", "render", "nfs", ""}, "", kCompleteNoFiles},
      {{"help", ""}, "completion init soft tmpl", kCompleteNoFiles},
      {{"help", "tmpl", "d"}, "dump", kCompleteNoFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto tree = NewDemoTree();
    // Execute adds the default commands by itself, but this test calls Complete directly, so they
    // are put in first; the expected lists contain "completion" and "help".
    tree->root->InitDefaultCommands();
    const Completions got = Complete(*tree->root, c.words);
    EXPECT_EQ(namesOf(got), c.want);
    EXPECT_EQ(got.directive, c.directive);
  }
}

// Goes through Execute, so it covers the selection of the hidden command as well as the exact text
// of the answer.
TEST(CompletionTest, RequestCommandAnswer) {
  auto tree = NewDemoTree();
  const RunOutput r = RunCaptured(*tree->root, {"__complete", "soft", "ins"});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.out, "install\t安装软件\n:4\n");
  // Flags after the request command are words to complete, not its own flags.
  EXPECT_EQ(RunCaptured(*tree->root, {"__complete", "--help", "--no-c"}).out, "--no-color\t禁用彩色输出\n:4\n");
  // Without words there is not even an empty partial one, and the answer is the bare directive 0.
  EXPECT_EQ(RunCaptured(*tree->root, {"__complete"}).out, ":0\n");
}

// Runs a shell command line with clidemo on PATH, in a scratch directory
// holding two files; returns its standard output.
class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("files/a.tar.gz", "x");
    dir_.Write("files/b.txt", "x");
  }

  // The exit status of "command -v" is 0 when the shell is found; the tests skip themselves
  // otherwise.
  static bool Have(const std::string& shell) {
    return std::system(("command -v " + shell + " >/dev/null 2>&1").c_str()) == 0;
  }

  // Writes the script that `clidemo completion <shell>` prints.
  std::string Script(const std::string& shell) {
    // Taking the script from the completion command, not from the builder functions, also covers
    // that command and its lazy construction.
    auto tree = NewDemoTree();
    const RunOutput r = RunCaptured(*tree->root, {"completion", shell});
    EXPECT_FALSE(r.error);
    const std::string path = dir_ / ("script." + shell);
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before a shell reads it.
    std::ofstream(path) << r.out;
    return path;
  }

  // The code goes through a file and not "-c", so its quotes need no second layer of escaping.
  // Error output is merged into the result, so a complaint from the shell makes the comparison
  // fail.
  std::string Run(const std::string& shell, const std::string& code) {
    const std::string file = dir_ / "cmd";
    std::ofstream(file) << code;
    // The shell starts in files/, while the script and the command file lie one level up and so do
    // not turn up among the file candidates. CLIDEMO_DIR is put first in PATH so that its clidemo
    // is found before another one.
    const std::string cmd = "cd '" + dir_ / "files" + "' && PATH='" CLIDEMO_DIR "':$PATH " + shell + " " + file +
                            " 2>&1";
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  test::ScratchDir dir_{"cli_completion"};
};

// No one presses a key here: the test sets the COMP_ variables that bash would fill in and calls
// the function directly.
TEST_F(ShellTest, Bash) {
  if (!Have("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string script = Script("bash");
  const struct {
    std::string line;
    std::string words;  // COMP_WORDS as bash splits them; empty: split the line at spaces
    std::string want;
  } cases[] = {
      {"clidemo ", "", "completion help init soft tmpl"},
      {"clidemo so", "", "soft"},
      {"clidemo -v tm", "", "tmpl"},
      {"clidemo soft install --ty", "", "--type"},
      {"clidemo init config --p", "", "--path"},
      {"clidemo tmpl render n", "", "nfs ntp"},
      {"clidemo tmpl dump x ", "", ""},
      {"clidemo soft install ", "", "a.tar.gz b.txt"},
      {"clidemo soft install --bin-path a", "", "a.tar.gz"},
      {"clidemo soft install --src-path=b", "clidemo soft install --src-path = b", "b.txt"},
      {"clidemo soft install --src-path=", "clidemo soft install --src-path =", "a.tar.gz b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The second column matters where bash splits at "=". For "--src-path=b" the last element is
    // "b" and only that is replaced, hence "b.txt" without the flag. For "--src-path=" the last
    // element is "=" itself, which the script treats as an empty word.
    const std::string words = c.words.empty() ? c.line : c.words;
    // "complete -p" prints the registration, the first expected line. read drops a trailing space,
    // so an empty word is appended to put COMP_CWORD on the word at the cursor. Sorting in the C
    // locale makes the order predictable. With an empty COMPREPLY printf still prints one blank
    // line, which matches an empty want plus its newline.
    const std::string code =
        "source '" + script + "'\n"
        "complete -p clidemo\n"
        "COMP_LINE='" + c.line + "'\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "read -r -a COMP_WORDS <<< '" + words + "'\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "__clidemo_complete\n"
        "mapfile -t got < <(printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort)\n"
        "printf '%s\\n' \"${got[*]}\"\n";
    EXPECT_EQ(Run("bash", code), "complete -F __clidemo_complete clidemo\n" + c.want + "\n");
  }
}

TEST_F(ShellTest, Fish) {
  if (!Have("fish")) GTEST_SKIP() << "fish is not installed";
  const std::string script = Script("fish");
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"clidemo so", "soft\t软件包管理\n"},
      {"clidemo soft install --ty", "--type\t安装类型: source/binary/rpm/deb\n"},
      {"clidemo tmpl render n", "nfs\nntp\n"},
      {"clidemo soft install --src-path=b", "--src-path=b.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // "complete -C" has fish's own engine complete the line, so registration and function are
    // tested together. Fish reports whole tokens, which is why "--src-path=" stays in the expected
    // value.
    EXPECT_EQ(Run("fish", "source '" + script + "'\ncomplete -C'" + c.line + "'\n"), c.want);
  }
}

TEST_F(ShellTest, Zsh) {
  if (!Have("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string script = Script("zsh");
  // The completion system's functions stand in as recorders, so the
  // script's own logic runs in a plain zsh.
  const std::string stubs =
      "compdef() { print -r -- \"compdef $*\"; }\n"
      "_describe() { local n=${@[-1]}; print -rl -- \"${(@P)n}\"; }\n"
      "_files() { print -r -- FILES; }\n"
      "compset() { :; }\n";
  const struct {
    std::string words;
    std::string want;
  } cases[] = {
      {"clidemo so", "soft:软件包管理\n"},
      {"clidemo tmpl render n", "nfs\nntp\n"},
      {"clidemo soft install ''", "FILES\n"},
      {"clidemo tmpl dump x ''", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    // The stubs must come before the script, which calls compdef while it loads. A quoted '' in a
    // case becomes an empty last word, and CURRENT=${#words} puts the cursor on it. In "tmpl dump
    // x ''" the argument rule is already met, so nothing but the compdef line is expected.
    const std::string code = stubs + "source '" + script + "'\nwords=(" + c.words +
                             ")\nCURRENT=${#words}\n_clidemo\n";
    EXPECT_EQ(Run("zsh", code), "compdef _clidemo clidemo\n" + c.want);
  }
}

}  // namespace
}  // namespace talvex::cli
