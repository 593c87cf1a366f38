#include "cli/static_help.h"

#include <gtest/gtest.h>

#include "cli/demo_tree.h"

namespace talvex::cli {
namespace {

// A tree with what the fast path must notice: a group without action, a
// leaf that took -h for a flag of its own, a command that takes its words
// unparsed, a command added lazily, and hooks that record whether they ran.
struct Fixture {
  std::unique_ptr<Command> root = std::make_unique<Command>("prog", "Prog - a tool");
  std::string host;
  bool ran_hook = false;

  Fixture() {
    root->run_plain = [](Command& self, const Args&) { self.PrintHelp(); };
    root->persistent_pre_run = [this](Command&, const Args&) { ran_hook = true; };
    root->PersistentFlags().Bool(&verbose, "verbose", 'v', false, "more output");
    auto group = std::make_unique<Command>("group", "a group", "A group of commands.");
    auto leaf = std::make_unique<Command>("leaf", "a leaf");
    leaf->Flags().String(&host, "host", 'h', "", "the host");
    leaf->run = [](Command&, const Args&) { return Error(); };
    group->AddCommand(std::move(leaf));
    root->AddCommand(std::move(group));
    auto raw = std::make_unique<Command>("raw", "takes words as they are");
    raw->disable_flag_parsing = true;
    raw->run = [](Command&, const Args&) { return Error(); };
    root->AddCommand(std::move(raw));
    root->AddLazyCommand({"lazy", "built when reached", [] {
                            auto c = std::make_unique<Command>("lazy", "built when reached");
                            auto sub = std::make_unique<Command>("sub", "below the lazy one");
                            sub->run = [](Command&, const Args&) { return Error(); };
                            c->AddCommand(std::move(sub));
                            return c;
                          }});
  }
  bool verbose = false;
};

TEST(StaticHelpTest, AnswersOnlyWhatTheTreeAnswersWithTheSameText) {
  Fixture built;
  const StaticHelpTable table = StaticHelpEntries(*built.root);
  struct Case {
    Args args;
    bool answered;
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{}, false},  // the root's own action runs the hook
      {{"group"}, true},  // a group alone prints its help
      {{"group", "--help"}, true},
      {{"group", "leaf", "--help"}, true},
      {{"group", "leaf", "-h"}, false},  // -h is the leaf's host flag
      {{"group", "leaf"}, false},
      {{"lazy", "--help"}, true},
      {{"lazy", "sub", "-h"}, true},
      {{"lazy"}, true},
      {{"raw", "--help"}, false},  // a word for the command, not a request
      {{"help", "--help"}, true},
      {{"completion", "bash", "--help"}, true},
      {{"--help", "group"}, false},  // the tree answers it; the table does not guess
      {{"-v", "--help"}, false},
      {{"group", "--help", "x"}, false},
      {{"nosuch", "--help"}, false},
      {{"grou", "--help"}, false},
      {{"group leaf", "--help"}, false},
      {{"", "--help"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> words;
    for (const std::string& w : c.args) words.push_back(w.c_str());
    const StaticHelp* found = FindStaticHelp(table.entries, words);
    std::string shown;
    for (const std::string& w : c.args) shown += "'" + w + "' ";
    EXPECT_EQ(found != nullptr, c.answered) << shown;
    if (found == nullptr) continue;
    // A fresh tree: the table was written from a whole tree, a run builds one branch.
    Fixture live;
    const RunOutput out = RunCaptured(*live.root, c.args);
    EXPECT_FALSE(out.error) << shown;
    EXPECT_EQ(out.out, found->text) << shown;
    EXPECT_EQ(out.err, "") << shown;
    EXPECT_FALSE(live.ran_hook) << shown;
  }
}

TEST(StaticHelpTest, CompletesSubCommandsAsTheTreeDoes) {
  Fixture built;
  const StaticHelpTable table = StaticHelpEntries(*built.root);
  struct Case {
    Args args;  // after the request command's name
    bool answered;
  };
  const Case cases[] = {
      {{""}, true},
      {{"g"}, true},
      {{"zz"}, true},  // no candidate: only the directive
      {{"group", ""}, true},
      {{"group", "l"}, true},
      {{"lazy", ""}, true},
      {{"completion", "b"}, true},
      {{"group", "leaf", ""}, false},  // a leaf's next word may be a file
      {{"-"}, true},
      {{"--v"}, true},
      {{"--"}, true},
      {{"group", "leaf", "-"}, true},
      {{"group", "leaf", "-h"}, true},
      {{"group", "leaf", "--host="}, false},  // a value: the tree offers it
      {{"group", "leaf", "--host=x"}, false},
      {{"-v", ""}, false},  // a flag given before: the tree leaves it out
      {{"-v", "-"}, false},
      {{"raw", "-"}, false},
      {{"raw", ""}, false},
      {{"nosuch", ""}, false},
      {{"gr\toup"}, false},
      {{"group\t"}, false},
      {{"group\n"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> words = {"__complete"};
    for (const std::string& w : c.args) words.push_back(w.c_str());
    const std::optional<std::string> found = FindStaticCompletion(table.entries, words);
    std::string shown;
    for (const std::string& w : c.args) shown += "'" + w + "' ";
    EXPECT_EQ(found.has_value(), c.answered) << shown;
    if (!found) continue;
    Fixture live;
    Args request = {"__complete"};
    request.insert(request.end(), c.args.begin(), c.args.end());
    const RunOutput out = RunCaptured(*live.root, request);
    EXPECT_EQ(out.out, *found) << shown;
  }
  // Anything but the request command is not a completion.
  const char* help[] = {"help", ""};
  EXPECT_FALSE(FindStaticCompletion(table.entries, help));
  const char* bare[] = {"__complete"};
  EXPECT_FALSE(FindStaticCompletion(table.entries, bare));
}

TEST(StaticHelpTest, SourceHoldsEveryByteOfTheTexts) {
  const StaticHelp entries[] = {{"", "a \"q\" \\ 7\n\t\xe4\xb8\xad" "1", true, false, "a\tb\n:4\n", ""},
                                {"g s", "x", false, true, "", "--f\n:4\n"}};
  const std::string src = StaticHelpSource(entries, "cli/static_help.h", "ns::kTexts");
  EXPECT_NE(src.find("{\"\", \"a \\\"q\\\" \\\\ 7\\012\\011\\344\\270\\2551\", true, false, \"a\\011b\\012:4\\012\", \"\"},"),
            std::string::npos)
      << src;
  EXPECT_NE(src.find("{\"g s\", \"x\", false, true, \"\", \"--f\\012:4\\012\"},"), std::string::npos) << src;
  EXPECT_NE(src.find("const std::span<const talvex::cli::StaticHelp> ns::kTexts(kEntries);"),
            std::string::npos)
      << src;
}

}  // namespace
}  // namespace talvex::cli
