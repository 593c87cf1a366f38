/*
 * Checks LoggedCommandLine by exact comparison: a case gives the words after the program name and
 * the line the log should hold. A fresh Tree is built per case and its leaf is passed in, so
 * masking has to take in the leaf's own flags as well as the root's persistent ones.
 */
#include "cmd/cmdline.h"

#include <gtest/gtest.h>

namespace talvex::cmd {
namespace {

// A root with a password flag among its global flags and a leaf with value
// flags of its own, as the parser sees them.
struct Tree {
  Tree() {
    root.PersistentFlags().String(&s, "db-password", 'P', "", "");
    root.PersistentFlags().Bool(&b, "verbose", 'v', false, "");
    auto leaf = std::make_unique<cli::Command>("install <software>", "");
    leaf->Flags().String(&s, "src-path", 's', "", "");
    // The capital P checks that a password flag is recognised whatever the case of its name.
    leaf->Flags().String(&s, "admin-Password", 0, "", "");
    leaf->Flags().Bool(&b, "force", 'f', false, "");
    install = root.AddCommand(std::move(leaf));
  }
  cli::Command root{"talvex", ""};
  cli::Command* install = nullptr;
  std::string s;
  bool b = false;
};

TEST(LoggedCommandLineTest, CredentialsAreHidden) {
  struct Case {
    cli::Args args;
    const char* want;
  };
  // In -vfPs3cret the letters v and f are switches, so parsing goes on to P, which takes the rest
  // as its value. After a bare -- the word --db-password is an argument and hides nothing, yet URL
  // credentials are still masked there. A password flag at the end of the line has no value to
  // replace.
  const Case cases[] = {
      {{"install", "x", "--src-path", "http://admin:pw@host/x.tar.gz"},
       "talvex install x --src-path http://***@host/x.tar.gz"},
      {{"install", "x", "--src-path=ftp://u@h/a", "-s", "https://a:b@c/d"},
       "talvex install x --src-path=ftp://***@h/a -s https://***@c/d"},
      {{"install", "http://a:b@h/p"}, "talvex install http://***@h/p"},
      {{"install", "x", "--db-password", "s3cret", "-v"}, "talvex install x --db-password *** -v"},
      {{"install", "x", "--db-password=s3cret"}, "talvex install x --db-password=***"},
      {{"install", "x", "-P", "s3cret"}, "talvex install x -P ***"},
      {{"install", "x", "-vfPs3cret"}, "talvex install x -vfP***"},
      {{"install", "x", "-vP=s3cret"}, "talvex install x -vP***"},
      {{"install", "x", "--admin-Password", "--looks-like-a-flag"}, "talvex install x --admin-Password ***"},
      // A letter whose value is a password-looking word is not itself secret.
      {{"install", "x", "-s", "password"}, "talvex install x -s password"},
      {{"install", "x", "--db-password"}, "talvex install x --db-password"},
      {{"install", "--", "--db-password", "http://a:b@h/"}, "talvex install -- --db-password http://***@h/"},
      {{"install", "two words", ""}, "talvex install \"two words\" \"\""},
  };
  for (const auto& c : cases) {
    Tree t;
    EXPECT_EQ(LoggedCommandLine(*t.install, c.args), c.want) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace talvex::cmd
