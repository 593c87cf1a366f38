// Command lines against the demo tree: which command ran, what the flags
// hold, and the exact refusal text with the usage block that follows it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "cli/demo_tree.h"

namespace talvex::cli {
namespace {

// One command line and everything observable about its run. A field left out is still checked: no
// error means an empty error stream, no events means no hook or action ran, and no help_of means
// empty output. The rows use designated initializers, which C++ accepts only in declaration order,
// so moving a field here breaks them.
struct Case {
  Args args;
  std::string error;                  // "" when the run succeeds
  // Read only when an error is expected. The empty path means the root's usage block, while "-"
  // means the one-line hint to run --help instead of a block.
  std::string usage_of;               // path whose usage follows the error
  // Also tells how far a failing run came: a missing required flag leaves just "pre:install", a
  // parse error leaves nothing.
  std::vector<std::string> events;    // hooks and actions, in order
  // Unset and "" differ: unset demands empty output, "" demands the root's help.
  std::optional<std::string> help_of;  // path whose help is printed
  // Looks at the tree after the run, for the values the flags ended up with.
  std::function<void(const DemoTree&)> check;
};

// The brackets keep empty words and word limits visible: {"soft", ""} shows as [soft][].
std::string show(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// What a successful install of htop records. Rows that install another word, such as "-htop",
// spell out their own list.
const std::vector<std::string> kInstallRan = {"pre:install", "run:install htop", "post:install"};

// Runs each row through the whole path, from finding the command to the printed text. Which
// refusal comes first depends on the word scan: {"foo", "--bad"} finds the plain word foo at the
// root and refuses it before the bad flag matters, whereas in {"--foo", "soft"} the unknown flag
// is assumed to consume soft, so no word is left and the flag itself is refused.
TEST(ParseTest, CommandLines) {
  // A successful install needs a type and exactly one of src-path and bin-path, so the rows about
  // --jobs carry "-t x -s x" as filler. Rows that fail in parsing can leave these out, because
  // parsing ends before those rules are checked. Integers follow their prefix: 0x10 is 16, 0o17
  // and 017 are both 15, 0b101 is 5. So "089" is bad syntax, 8 not being an octal digit, and
  // 9223372036854775808 is out of range, being one more than the largest signed 64-bit number.
  const std::vector<Case> cases = {
      // Value syntaxes of a string flag, long and short.
      {.args = {"soft", "install", "htop", "--type", "rpm", "-s", "/x"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.type, "rpm"); EXPECT_EQ(t.src_path, "/x"); }},
      {.args = {"soft", "install", "htop", "--type=rpm", "--src-path="}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.type, "rpm"); EXPECT_EQ(t.src_path, ""); }},
      {.args = {"soft", "install", "htop", "-trpm", "-s=/a=b"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.type, "rpm"); EXPECT_EQ(t.src_path, "/a=b"); }},
      {.args = {"soft", "install", "htop", "-t=deb", "-b", "-x"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.type, "deb"); EXPECT_EQ(t.bin_path, "-x"); }},
      // Joined boolean letters, a group ending in a value-taking letter.
      {.args = {"soft", "install", "htop", "-fnk", "-ts", "-s", "x"}, .events = kInstallRan,
       .check = [](const DemoTree& t) {
         // From "-fnk": no letter in it takes a value, so the parser goes on to the next one each
         // time.
         EXPECT_TRUE(t.force && t.dry_run && t.keep_source);
         // Its letter o is not in the group, so it must stay at its default.
         EXPECT_FALSE(t.offline);
         EXPECT_EQ(t.type, "s");  // -ts: the rest of the group is the value
       }},
      {.args = {"soft", "install", "htop", "-fnt", "rpm", "-ofbbin"}, .events = kInstallRan,
       .check = [](const DemoTree& t) {
         // f and n come from "-fnt" and o from "-ofbbin". The second group repeats f, which is
         // accepted.
         EXPECT_TRUE(t.force && t.dry_run && t.offline);
         // t ends its group with nothing joined to it, so the next word becomes its value.
         EXPECT_EQ(t.type, "rpm");
         // In "-ofbbin" the first b takes a value, so everything after it is text, the second b
         // included.
         EXPECT_EQ(t.bin_path, "bin");
       }},
      // "-x=" gives the empty text, like "--name=".
      {.args = {"soft", "install", "htop", "-t=", "-b=x"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.type, ""); EXPECT_EQ(t.bin_path, "x"); }},
      // Flags before, between and after the command words; "--" ends flags.
      {.args = {"--config", "/c", "soft", "-v", "install", "-t", "rpm", "htop", "-s", "x"},
       .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.config, "/c"); EXPECT_TRUE(t.verbose); }},
      {.args = {"soft", "install", "-t", "rpm", "-s", "x", "--", "-htop"},
       .events = {"pre:install", "run:install -htop", "post:install"}},
      {.args = {"soft", "install", "-", "-t", "rpm", "-s", "x"},
       .events = {"pre:install", "run:install -", "post:install"}},
      // A value word that looks like a command is a value.
      {.args = {"--config", "soft"}, .events = {"pre:clidemo", "run:clidemo", "post:clidemo"},
       .help_of = "", .check = [](const DemoTree& t) { EXPECT_EQ(t.config, "soft"); }},
      {.args = {"--config", "soft", "soft"}, .help_of = "soft"},
      // Boolean words.
      {.args = {"--verbose=false", "init", "database"},
       .events = {"pre:database", "run:database", "post:database"},
       .check = [](const DemoTree& t) { EXPECT_FALSE(t.verbose); }},
      {.args = {"-v=true", "init", "database", "--force=T"},
       .events = {"pre:database", "run:database", "post:database"},
       .check = [](const DemoTree& t) { EXPECT_TRUE(t.verbose); EXPECT_TRUE(t.db_force); }},
      {.args = {"--verbose", "false", "init"},  // a bare boolean leaves "false" as a word
       .error = R"(unknown command "false" for "clidemo")", .usage_of = "-"},
      {.args = {"--no-color=yes"}, .error = R"(invalid argument "yes" for "--no-color" flag: parsing "yes": invalid syntax)"},
      {.args = {"init", "database", "-v=2"}, .error = R"(invalid argument "2" for "-v, --verbose" flag: parsing "2": invalid syntax)",
       .usage_of = "init database"},
      // A local flag shadows the inherited one of the same name, letter included.
      {.args = {"-v", "init", "config"}, .events = {"pre:config", "run:config", "post:config"},
       .check = [](const DemoTree& t) { EXPECT_TRUE(t.config_verbose); EXPECT_FALSE(t.verbose); }},
      {.args = {"init", "config", "--verbose", "-fp/p"}, .events = {"pre:config", "run:config", "post:config"},
       .check = [](const DemoTree& t) {
         // The long form reaches the local flag as well; f is a boolean, so the group "-fp/p" goes
         // on to p.
         EXPECT_TRUE(t.config_verbose && t.config_force);
         // The root's flag of the same name has its own variable, which must not move when the
         // local one is set.
         EXPECT_FALSE(t.verbose);
         EXPECT_EQ(t.config_path, "/p");
       }},
      // Integer syntaxes.
      {.args = {"soft", "install", "htop", "-t", "x", "-s", "x", "--jobs", "0x10"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.jobs, 16); }},
      {.args = {"soft", "install", "htop", "-t", "x", "-s", "x", "-j0o17"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.jobs, 15); }},
      {.args = {"soft", "install", "htop", "-t", "x", "-s", "x", "-j=0b101"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.jobs, 5); }},
      {.args = {"soft", "install", "htop", "-t", "x", "-s", "x", "--jobs=017"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.jobs, 15); }},
      {.args = {"soft", "install", "htop", "-t", "x", "-s", "x", "-j", "-5"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.jobs, -5); }},
      {.args = {"soft", "install", "htop", "-t", "x", "-s", "x", "--jobs", "1_000"}, .events = kInstallRan,
       .check = [](const DemoTree& t) { EXPECT_EQ(t.jobs, 1000); }},
      {.args = {"soft", "install", "htop", "--jobs", "abc"}, 
       .error = R"(invalid argument "abc" for "-j, --jobs" flag: parsing "abc": invalid syntax)", .usage_of = "soft install"},
      {.args = {"soft", "install", "htop", "--jobs="}, 
       .error = R"(invalid argument "" for "-j, --jobs" flag: parsing "": invalid syntax)", .usage_of = "soft install"},
      {.args = {"soft", "install", "htop", "-j", "089"}, 
       .error = R"(invalid argument "089" for "-j, --jobs" flag: parsing "089": invalid syntax)", .usage_of = "soft install"},
      {.args = {"soft", "install", "htop", "-j9223372036854775808"}, 
       .error = R"(invalid argument "9223372036854775808" for "-j, --jobs" flag: parsing "9223372036854775808": value out of range)", .usage_of = "soft install"},
      {.args = {"tmpl", "render", "x", "--port", "1.5"}, 
       .error = R"(invalid argument "1.5" for "--port" flag: parsing "1.5": invalid syntax)", .usage_of = "tmpl render"},
      // The parser's messages.
      {.args = {"--foo"}, .error = "unknown flag: --foo"},
      {.args = {"--foo", "soft"}, .error = "unknown flag: --foo"},  // an unknown flag may take a value
      {.args = {"soft", "install", "--foo=1", "x"}, .error = "unknown flag: --foo", .usage_of = "soft install"},
      {.args = {"soft", "install", "-xyz"}, .error = "unknown shorthand flag: 'x' in -xyz", .usage_of = "soft install"},
      {.args = {"soft", "install", "-fxz"}, .error = "unknown shorthand flag: 'x' in -fxz", .usage_of = "soft install"},
      {.args = {"soft", "install", "-\xe4"}, .error = "unknown shorthand flag: '\xc3\xa4' in -\xe4", .usage_of = "soft install"},
      {.args = {"init", "config", "--path"}, .error = "flag needs an argument: --path", .usage_of = "init config"},
      {.args = {"init", "config", "-p"}, .error = "flag needs an argument: 'p' in -p", .usage_of = "init config"},
      {.args = {"init", "config", "-fp"}, .error = "flag needs an argument: 'p' in -fp", .usage_of = "init config"},
      {.args = {"tmpl", "---x"}, .error = "bad flag syntax: ---x", .usage_of = "tmpl"},
      {.args = {"--=x", "tmpl"}, .error = "bad flag syntax: --=x", .usage_of = "tmpl"},
      // Unknown commands at the root, with and without suggestions.
      {.args = {"foo"}, .error = R"(unknown command "foo" for "clidemo")", .usage_of = "-"},
      {.args = {"-v", "--config", "x", "sotf", "install"},
       .error = "unknown command \"sotf\" for \"clidemo\"\n\nDid you mean this?\n\tsoft\n", .usage_of = "-"},
      {.args = {"foo", "--bad"}, .error = R"(unknown command "foo" for "clidemo")", .usage_of = "-"},
      // Whatever remains at the root is refused, also after "--".
      {.args = {"--", "foo"}, .error = R"(unknown command "foo" for "clidemo")", .usage_of = "-"},
      {.args = {"--", "soft"},
       .error = "unknown command \"soft\" for \"clidemo\"\n\nDid you mean this?\n\tsoft\n", .usage_of = "-"},
      {.args = {"-"}, .error = R"(unknown command "-" for "clidemo")", .usage_of = "-"},
      {.args = {""},
       .error = "unknown command \"\" for \"clidemo\"\n\nDid you mean this?\n\tinit\n\tsoft\n\ttmpl\n\tcompletion\n",
       .usage_of = "-"},
      // A group keeps unknown words; --help wins over later steps, not over parse errors.
      {.args = {"init", "foo"}, .help_of = "init"},
      {.args = {"soft"}, .help_of = "soft"},
      {.args = {"soft", "install", "--help"}, .help_of = "soft install"},
      {.args = {"--help", "soft", "install"}, .help_of = "soft install"},
      {.args = {"soft", "install", "-h", "a", "b"}, .help_of = "soft install"},
      {.args = {"-h", "--foo", "soft"}, .error = "unknown flag: --foo"},
      {.args = {"soft", "install", "--help=maybe"}, 
       .error = R"(invalid argument "maybe" for "-h, --help" flag: parsing "maybe": invalid syntax)", .usage_of = "soft install"},
      // The argument rule comes before the pre-run hook; required flags and
      // groups after it.
      {.args = {"soft", "install"}, .error = "accepts 1 arg(s), received 0", .usage_of = "soft install"},
      {.args = {"soft", "install", "a", "b", "-t", "rpm"}, .error = "accepts 1 arg(s), received 2",
       .usage_of = "soft install"},
      {.args = {"soft", "install", "htop"}, .error = R"(required flag(s) "type" not set)",
       .usage_of = "soft install", .events = {"pre:install"}},
      {.args = {"tmpl", "render", "x"}, .error = R"(required flag(s) "hostname", "port" not set)",
       .usage_of = "tmpl render", .events = {"pre:render"}},
      {.args = {"soft", "install", "htop", "-t", "rpm"},
       .error = "at least one of the flags in the group [src-path bin-path] is required",
       .usage_of = "soft install", .events = {"pre:install"}},
      {.args = {"soft", "install", "htop", "-t", "rpm", "--bin-path=", "--src-path="},
       .error = "if any flags in the group [src-path bin-path] are set none of the others can be; "
                "[bin-path src-path] were all set",
       .usage_of = "soft install", .events = {"pre:install"}},
      // Hidden commands run; the help command runs the hooks.
      {.args = {"secret", "a"}, .events = {"pre:secret", "run:secret a", "post:secret"}},
      {.args = {"help", "soft", "install"}, .events = {"pre:help", "post:help"}, .help_of = "soft install"},
      {.args = {"help"}, .events = {"pre:help", "post:help"}, .help_of = ""},
      {.args = {}, .events = {"pre:clidemo", "run:clidemo", "post:clidemo"}, .help_of = ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.args));
    // A new tree for each row, because flag values, changed marks and recorded events live in it
    // and would leak from one run into the next.
    auto tree = NewDemoTree();
    const RunOutput r = RunCaptured(*tree->root, c.args);
    EXPECT_EQ(r.error.message(), c.error);
    // Comparing messages alone would not tell a success from an error with an empty text.
    EXPECT_EQ(static_cast<bool>(r.error), !c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "");
    } else if (c.usage_of == "-") {
      // Here the hint stands in place of the usage block, so no command has to be looked up.
      EXPECT_EQ(r.err, "Error: " + c.error + "\nRun 'clidemo --help' for usage.\n");
    } else {
      Command* cmd = FindPath(*tree->root, c.usage_of);
      // Stops the whole test, not just this row, since a mistyped path would otherwise be
      // dereferenced as null below.
      ASSERT_NE(cmd, nullptr);
      // The expected block is generated from the tree that just ran, so this pins which command's
      // usage is printed and where, not its wording.
      EXPECT_EQ(r.err, "Error: " + c.error + "\n" + cmd->UsageText() + "\n");
    }
    // Compared for failing rows too, which is how the order of checks and hooks is pinned.
    EXPECT_EQ(tree->events, c.events);
    // Tests whether a path was given at all; "" counts as given and selects the root.
    if (c.help_of) {
      Command* cmd = FindPath(*tree->root, *c.help_of);
      ASSERT_NE(cmd, nullptr);
      EXPECT_EQ(r.out, cmd->HelpText());
    } else {
      // Holds for errors as well: the refusal and usage go to the error stream only.
      EXPECT_EQ(r.out, "");
    }
    // Most rows have no check, and calling an empty std::function throws.
    if (c.check) c.check(*tree);
  }
}

// Covers the mark that tells a given flag from an untouched one, whatever its value. The run's
// result is dropped, as only the marks left in the tree matter.
TEST(ParseTest, ChangedMarksGivenFlagsOnly) {
  auto tree = NewDemoTree();
  RunCaptured(*tree->root, {"soft", "install", "x", "-t", "rpm", "-s", "", "--jobs=4"});
  Command* install = FindPath(*tree->root, "soft install");
  // Given as an empty word after "-s". The mark follows from the flag being present, not from its
  // value being non-empty.
  EXPECT_TRUE(install->LookupFlag("src-path")->changed);
  EXPECT_TRUE(install->LookupFlag("jobs")->changed);  // given, even with the default value
  EXPECT_FALSE(install->LookupFlag("bin-path")->changed);
  // An inherited flag that the line does not name, looked up from the child.
  EXPECT_FALSE(install->LookupFlag("verbose")->changed);
  // Compares pointers: both commands must reach the same Flag object, not a copy, so a value
  // stored through the child is seen at the root.
  EXPECT_EQ(install->LookupFlag("config"), tree->root->LookupFlag("config"));
}

}  // namespace
}  // namespace talvex::cli
