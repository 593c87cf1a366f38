#include "cmd/root.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/demo_tree.h"
#include "cli/static_help.h"

namespace talvex::cmd {
namespace {

// The text a flag of the command at `path` holds now.
std::string valueOf(cli::Command& root, const std::string& path, const std::string& flag) {
  cli::Command* cmd = path.empty() ? &root : cli::FindPath(root, path);
  if (cmd == nullptr) return "<no command " + path + ">";
  const cli::Flag* f = cmd->LookupFlag(flag);
  if (f == nullptr) return "<no flag " + flag + ">";
  if (f->string_var != nullptr) return *f->string_var;
  if (f->int_var != nullptr) return std::to_string(*f->int_var);
  if (f->bool_var != nullptr) return *f->bool_var ? "true" : "false";
  return "<unreadable>";
}

// Each tree keeps its flags in records of its own: making or parsing a
// second tree neither resets nor overwrites the first one's values. With
// --help the parser fills the flags and stops before any hook.
TEST(RootTest, TwoTreesShareNoFlags) {
  auto a = NewRootCmd();
  const cli::RunOutput ra = cli::RunCaptured(
      *a, {"--config", "/a.yaml", "-v", "tmpl", "render", "x", "--hostname", "a", "--domain", "a.example",
           "--help"});
  ASSERT_FALSE(ra.error) << ra.error.message();
  cli::RunCaptured(*a, {"soft", "install", "x", "-t", "rpm", "-j", "0x10", "-n", "--help"});

  auto b = NewRootCmd();
  struct Case {
    const char* path;
    const char* flag;
    const char* a_value;
    const char* b_value;  // the default: b was made after a was parsed
  };
  const Case fresh[] = {
      {"", "config", "/a.yaml", ""},
      {"", "verbose", "true", "false"},
      {"tmpl render", "hostname", "a", ""},
      {"tmpl render", "domain", "a.example", "cluster.local"},
      {"tmpl render", "output", "/", "/"},
      {"soft install", "type", "rpm", ""},
      {"soft install", "jobs", "16", "4"},
      {"soft install", "dry-run", "true", "false"},
  };
  for (const auto& c : fresh) {
    EXPECT_EQ(valueOf(*a, c.path, c.flag), c.a_value) << c.path << " --" << c.flag;
    EXPECT_EQ(valueOf(*b, c.path, c.flag), c.b_value) << c.path << " --" << c.flag;
  }

  ASSERT_FALSE(cli::RunCaptured(*b, {"--config", "/b.yaml", "tmpl", "render", "x", "--hostname", "b", "--help"}).error);
  EXPECT_EQ(valueOf(*a, "", "config"), "/a.yaml");
  EXPECT_EQ(valueOf(*a, "tmpl render", "hostname"), "a");
  EXPECT_EQ(valueOf(*b, "tmpl render", "hostname"), "b");
}

// The program answers help requests from texts written by a whole tree at
// build time, while a run builds only the branch it needs: every answer of
// the table must be what a fresh tree prints for the same words.
TEST(RootTest, HelpTableAnswersAsTheTreeDoes) {
  auto whole = NewRootCmd();
  const cli::StaticHelpTable table = cli::StaticHelpEntries(*whole);
  ASSERT_FALSE(table.entries.empty());
  for (const cli::StaticHelp& e : table.entries) {
    const cli::Args path = cli::PathWords(e.path);
    std::vector<cli::Args> requests = {path, path};
    requests[0].push_back("--help");
    requests[1].push_back("-h");
    if (!path.empty()) requests.push_back(path);  // a group alone prints its help
    for (const cli::Args& args : requests) {
      std::vector<const char*> words;
      for (const std::string& w : args) words.push_back(w.c_str());
      const cli::StaticHelp* found = cli::FindStaticHelp(table.entries, words);
      if (args.back() == "--help" || (args == path && e.prints_help_bare)) {
        EXPECT_EQ(found, &e) << "'" << e.path << "'";
      }
      if (found == nullptr) continue;
      auto fresh = NewRootCmd();
      // Should the table ever answer a request that runs an action, the
      // run must not reach the start-up hook, which opens the system log.
      fresh->persistent_pre_run = nullptr;
      fresh->persistent_post_run = nullptr;
      const cli::RunOutput out = cli::RunCaptured(*fresh, args);
      EXPECT_FALSE(out.error) << "'" << e.path << "' " << args.back();
      EXPECT_EQ(out.out, found->text) << "'" << e.path << "' " << args.back();
    }
  }
}

// Completing a sub-command's or a flag's name is answered from the same
// table: each answer must be the one a fresh tree gives for the same words.
TEST(RootTest, CompletionTableAnswersAsTheTreeDoes) {
  auto whole = NewRootCmd();
  const cli::StaticHelpTable table = cli::StaticHelpEntries(*whole);
  size_t answered = 0;
  for (const cli::StaticHelp& e : table.entries) {
    const cli::Args path = cli::PathWords(e.path);
    // Every candidate's first letter (a flag's first three), a word that
    // matches none, and all.
    std::vector<std::string> partial = {"-", "--", "--zz"};
    if (!e.completions.empty()) partial.insert(partial.end(), {"", "zz"});
    for (std::string_view answer : {e.completions, e.flag_completions})
      for (size_t pos = 0; pos < answer.size(); pos = answer.find('\n', pos) + 1)
        if (answer[pos] != ':') {
          const std::string_view line = answer.substr(pos, answer.find_first_of("\t\n", pos) - pos);
          partial.emplace_back(line.substr(0, line[0] == '-' ? 3 : 1));
        }
    for (const std::string& cur : partial) {
      cli::Args request = {"__complete"};
      request.insert(request.end(), path.begin(), path.end());
      request.push_back(cur);
      std::vector<const char*> words;
      for (const std::string& w : request) words.push_back(w.c_str());
      const std::optional<std::string> found = cli::FindStaticCompletion(table.entries, words);
      ASSERT_TRUE(found) << "'" << e.path << "' '" << cur << "'";
      ++answered;
      auto fresh = NewRootCmd();
      const cli::RunOutput out = cli::RunCaptured(*fresh, request);
      EXPECT_EQ(out.out, *found) << "'" << e.path << "' '" << cur << "'";
    }
  }
  EXPECT_GT(answered, 0u);  // the root and the groups answer
}

}  // namespace
}  // namespace talvex::cmd
