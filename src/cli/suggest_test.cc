#include "cli/suggest.h"

#include <gtest/gtest.h>

#include "cli/demo_tree.h"

namespace talvex::cli {
namespace {

TEST(SuggestTest, EditDistance) {
  EXPECT_EQ(EditDistance("soft", "soft"), 0u);
  EXPECT_EQ(EditDistance("sotf", "soft"), 2u);  // a swap is two edits
  EXPECT_EQ(EditDistance("SOFT", "soft"), 0u);
  EXPECT_EQ(EditDistance("", "tmpl"), 4u);
  EXPECT_EQ(EditDistance("tmp", "tmpl"), 1u);
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("ññft", "soft"), 2u);  // characters, not bytes
}

TEST(SuggestTest, Suggestions) {
  auto tree = NewDemoTree();
  tree->root->InitDefaultCommands();
  const struct {
    std::string word;
    std::vector<std::string> want;
  } cases[] = {
      {"sotf", {"soft"}},
      {"SOFTX", {"soft"}},
      {"in", {"init"}},          // prefix, beyond two edits of nothing else
      {"COMP", {"completion"}},  // prefix, letter case ignored
      {"tmpX", {"tmpl"}},
      {"i", {"init"}},
      {"sof", {"soft"}},
      {"xyzzy", {}},
      {"halp", {}},              // the help command is never suggested
      {"secrte", {}},            // nor is a hidden command
      {"", {"init", "soft", "tmpl", "completion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SuggestionsFor(*tree->root, c.word), c.want);
  }
  EXPECT_EQ(SuggestionText(*tree->root, "xyzzy"), "");
  EXPECT_EQ(SuggestionText(*tree->root, "nit"), "\n\nDid you mean this?\n\tinit\n");
  EXPECT_EQ(SuggestionText(*tree->root, "so"), "\n\nDid you mean this?\n\tsoft\n");
}

}  // namespace
}  // namespace talvex::cli
