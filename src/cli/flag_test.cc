// The duration flag type: value syntax, refusals through the parser, and
// how help shows it.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/command.h"
#include "cli/demo_tree.h"

namespace talvex::cli {
namespace {

using namespace std::chrono_literals;

// A root with one runnable command and two duration flags bound to members of this struct. Member
// initialisers run before the constructor body, so zeroing `timeout` and `none` cannot wipe the
// defaults that the declarations write.
struct TimeoutTree {
  TimeoutTree() {
    root.AddCommand(std::make_unique<Command>("get", "fetch"))->run = [](Command&, const Args&) {
      return Error();
    };
    get = root.FindChild("get");
    get->Flags().Duration(&timeout, "timeout", 0, 30min, "time limit");
    get->Flags().Duration(&none, "grace", 0, 0s, "grace period");
  }
  Command root{"tool", "a tool"};
  Command* get = nullptr;
  std::chrono::nanoseconds timeout{};
  std::chrono::nanoseconds none{};
};

TEST(DurationFlagTest, ParsesAndShows) {
  TimeoutTree t;
  EXPECT_EQ(t.timeout, 30min) << "the default is stored at declaration";
  // Covers both spellings, the value as the next word and the value after "=". 1h30m is 90
  // minutes.
  RunOutput r = RunCaptured(t.root, {"get", "--timeout", "1h30m", "--grace=90s"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.timeout, 90min);
  EXPECT_EQ(t.none, 90s);

  const std::string help = t.get->HelpText();
  // The longer name sets the column: three spaces follow "--timeout duration" and five follow
  // "--grace duration", which is two characters shorter. A zero default leaves no suffix.
  EXPECT_NE(help.find("--timeout duration   time limit (default 30m0s)"), std::string::npos) << help;
  EXPECT_NE(help.find("--grace duration     grace period\n"), std::string::npos) << help;
}

TEST(DurationFlagTest, RefusesOtherText) {
  TimeoutTree t;
  RunOutput r = RunCaptured(t.root, {"get", "--timeout", "30"});
  // Just the first line is compared, since the usage text follows the error.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            R"(Error: invalid argument "30" for "--timeout" flag: invalid duration "30")");
  // The refused value never reached the variable, so the declared default is still there.
  EXPECT_EQ(t.timeout, 30min);
}

// A repeatable flag keeps every value in command-line order, whatever
// spelling each occurrence uses.
TEST(StringListFlagTest, CollectsEveryOccurrence) {
  Command root{"tool", "a tool"};
  Command* add = root.AddCommand(std::make_unique<Command>("add", "add"));
  add->run = [](Command&, const Args&) { return Error(); };
  // Starts non-empty so that the check below proves the declaration clears it.
  std::vector<std::string> tags{"stale"};
  add->Flags().StringList(&tags, "tag", 't', "a tag");
  EXPECT_TRUE(tags.empty()) << "declaring starts the list empty";
  // Four spellings: next word, letter with the value attached, "=", and letter with an empty next
  // word. The comma does not split a value, and the empty one is kept.
  RunOutput r = RunCaptured(root, {"add", "--tag", "a", "-tb", "--tag=c,d", "-t", ""});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "c,d", ""}));
  EXPECT_NE(add->HelpText().find("-t, --tag stringArray   a tag\n"), std::string::npos) << add->HelpText();
}

}  // namespace
}  // namespace talvex::cli
