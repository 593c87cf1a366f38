// Manual pages of the demo tree: which pages exist, their sections, and that
// no help text can turn into a roff request.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/demo_tree.h"
#include "cli/man.h"
#include "testing/scratch_dir.h"

namespace talvex::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Also gives two of the tree's commands the sections only a program knows.
ManOptions demoOptions(DemoTree& tree) {
  FindPath(*tree.root, "init config")->man_files = {{"/etc/clidemo/clidemo.yaml", "Written by this command."}};
  tree.root->man_environment = {{"CLIDEMO_X", "A variable."}};
  ManOptions o;
  o.date = "2024-02-29";
  o.source = "clidemo 1.2.3";
  o.manual = "clidemo Manual";
  o.exit_status = {{"0", "Success."}, {"1", "Failure."}};
  return o;
}

std::string pageOf(const std::vector<ManPage>& pages, const std::string& file) {
  for (const ManPage& p : pages)
    if (p.file_name == file) return p.text;
  ADD_FAILURE() << "no page " << file;
  return {};
}

// The section headings of a page, in order.
std::vector<std::string> sectionsOf(const std::string& page) {
  std::vector<std::string> out;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(".SH ", 0) == 0) out.push_back(line.substr(4));
  return out;
}

TEST(ManTest, OnePagePerListedCommand) {
  auto tree = NewDemoTree();
  std::vector<std::string> names;
  for (const ManPage& p : ManPages(*tree->root, demoOptions(*tree))) names.push_back(p.file_name);
  // Root first, then depth first by name; no page for the hidden command,
  // the completion request command or help.
  EXPECT_THAT(names, ElementsAre("clidemo.8", "clidemo-completion.8", "clidemo-completion-bash.8",
                                 "clidemo-completion-fish.8", "clidemo-completion-powershell.8",
                                 "clidemo-completion-zsh.8", "clidemo-init.8",
                                 "clidemo-init-config.8", "clidemo-init-database.8",
                                 "clidemo-soft.8", "clidemo-soft-install.8", "clidemo-tmpl.8",
                                 "clidemo-tmpl-dump.8", "clidemo-tmpl-render.8"));
}

TEST(ManTest, SectionsByKindOfCommand) {
  auto tree = NewDemoTree();
  const auto pages = ManPages(*tree->root, demoOptions(*tree));
  const struct {
    std::string file;
    std::vector<std::string> sections;
  } cases[] = {
      {"clidemo.8",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
        "SEE ALSO"}},
      {"clidemo-init.8",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
        "OPTIONS INHERITED FROM PARENT COMMANDS", "SEE ALSO"}},
      {"clidemo-init-config.8",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OPTIONS INHERITED FROM PARENT COMMANDS",
        "FILES", "SEE ALSO"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sectionsOf(pageOf(pages, c.file)), c.sections) << c.file;
}

TEST(ManTest, HeaderSynopsisOptionsAndLinks) {
  auto tree = NewDemoTree();
  const auto pages = ManPages(*tree->root, demoOptions(*tree));

  const std::string root = pageOf(pages, "clidemo.8");
  EXPECT_THAT(root, HasSubstr(
      ".TH \"CLIDEMO\" \"8\" \"2024-02-29\" \"clidemo 1.2.3\" \"clidemo Manual\"\n"));
  EXPECT_THAT(root, HasSubstr(".SH NAME\nclidemo \\- Clidemo \\- 集群运维演示工具\n"));
  EXPECT_THAT(root, HasSubstr(".nf\n\\fBclidemo\\fR [flags]\n\\fBclidemo\\fR [command]\n.fi\n"));
  // Listed as help lists it, help included, hidden commands not.
  EXPECT_THAT(root, HasSubstr(".TP\n\\fBhelp\\fR\nHelp about any command\n"));
  EXPECT_THAT(root, Not(HasSubstr("secret")));
  EXPECT_THAT(root, Not(HasSubstr("__complete")));
  EXPECT_THAT(root, HasSubstr(".SH EXIT STATUS\n.TP\n\\fB0\\fR\nSuccess.\n"));
  EXPECT_THAT(root, HasSubstr(".SH SEE ALSO\n.BR clidemo\\-completion (8),\n.BR clidemo\\-init (8),\n"
                              ".BR clidemo\\-soft (8),\n.BR clidemo\\-tmpl (8)\n"));

  const std::string install = pageOf(pages, "clidemo-soft-install.8");
  EXPECT_THAT(install, HasSubstr("\\fBclidemo soft install\\fR <software> [flags]\n"));
  // Defaults as help shows them; an empty or zero default is left out.
  EXPECT_THAT(install, HasSubstr(".TP\n\\fB\\-p\\fR, \\fB\\-\\-prefix\\fR \\fIstring\\fR\n"
                                 "安装路径 (default \"/opt/clidemo/software\")\n"));
  EXPECT_THAT(install, HasSubstr(".TP\n\\fB\\-j\\fR, \\fB\\-\\-jobs\\fR \\fIint\\fR\n编译线程数 (default 4)\n"));
  EXPECT_THAT(install, HasSubstr(".TP\n\\fB\\-\\-version\\fR \\fIstring\\fR\n软件版本号\n"));
  EXPECT_THAT(install, HasSubstr(".SH OPTIONS INHERITED FROM PARENT COMMANDS\n.TP\n"
                                 "\\fB\\-\\-config\\fR \\fIstring\\fR\n"));
  EXPECT_THAT(install, HasSubstr(".SH SEE ALSO\n.BR clidemo\\-soft (8)\n"));
  // The example block keeps its lines, option dashes as minus signs.
  EXPECT_THAT(install, HasSubstr("示例:\n.RS 4\n.nf\nclidemo soft install htop \\-\\-type rpm\n.fi\n.RE\n"));

  // A local flag shadows the global one: listed once, as the local one.
  const std::string config = pageOf(pages, "clidemo-init-config.8");
  EXPECT_THAT(config, HasSubstr(".SH OPTIONS INHERITED FROM PARENT COMMANDS\n.TP\n"
                                "\\fB\\-\\-config\\fR \\fIstring\\fR\n配置文件路径 (默认为 /etc/clidemo/clidemo.yaml)\n"
                                ".TP\n\\fB\\-\\-no\\-color\\fR\n禁用彩色输出\n.SH FILES\n"));
  EXPECT_THAT(config, HasSubstr(".SH FILES\n.TP\n\\fI/etc/clidemo/clidemo.yaml\\fR\nWritten by this command.\n"));
  // A group's page links up and down.
  EXPECT_THAT(pageOf(pages, "clidemo-init.8"),
              HasSubstr(".SH SEE ALSO\n.BR clidemo (8),\n.BR clidemo\\-init\\-config (8),\n"
                        ".BR clidemo\\-init\\-database (8)\n"));
  // A flag help's own line break stays a break.
  EXPECT_THAT(pageOf(pages, "clidemo-tmpl-render.8"), HasSubstr("\\fIint\\fR\n端口\n.br\n(0 表示默认)\n"));
}

TEST(ManTest, HostileTextsStayText) {
  Command root("evil", ".TH injected\n'\\\" comment\nback\\slash \"quoted\"");
  root.run = [](Command&, const Args&) { return Error(); };
  std::string s;
  root.Flags().String(&s, "path", 0, "C:\\dir", ".so /etc/passwd");
  root.man_files = {{".hidden", "'quoted"}};
  ManOptions o;
  o.source = "evil \"1\"";
  const std::string page = ManPageText(root, o);

  // No line that the tree supplied starts a request.
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    EXPECT_NE(line.rfind(".TH injected", 0), 0u) << line;
    EXPECT_NE(line.rfind(".so", 0), 0u) << line;
    EXPECT_NE(line.rfind("'", 0), 0u) << line;
  }
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\n\\&.TH injected\n.br\n\\&'\\e\" comment\n.br\n"
                              "back\\eslash \"quoted\"\n"));
  EXPECT_THAT(page, HasSubstr("\"evil \\(dq1\\(dq\""));
  EXPECT_THAT(page, HasSubstr("\\&.so /etc/passwd (default \"C:\\e\\edir\")\n"));
  EXPECT_THAT(page, HasSubstr("\\fI\\&.hidden\\fR\n\\&'quoted\n"));
  // NAME stays one line whatever the short help holds.
  EXPECT_THAT(page, HasSubstr(".SH NAME\nevil \\- \\&.TH injected '\\e\" comment back\\eslash \"quoted\"\n.SH"));
}

TEST(ManTest, RoffTextLayout) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      // Common indentation and surrounding blank lines go; lines stay lines.
      {"\n  first line\n  second - line\n\n  third\n\t\t",
       "first line\n.br\nsecond \\- line\n.PP\nthird\n"},
      // Indented runs are unfilled, relative indentation kept; tabs count
      // as eight columns; words inside prose keep their hyphens.
      {"Use x-ray:\n  cmd --a\n      --b\n\t  cmd -c\nafter",
       "Use x-ray:\n.RS 4\n.nf\ncmd \\-\\-a\n    \\-\\-b\n        cmd \\-c\n.fi\n.RE\nafter\n"},
      // Options in prose, bracketed or not, become minus signs throughout.
      {"see [--src-path] or (-f) and a-b", "see [\\-\\-src\\-path] or (\\-f) and a-b\n"},
      {"   \n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffText(c.in), c.want) << c.in;
}

TEST(ManTest, ReproducibleDate) {
  const struct {
    std::string epoch;
    std::string want;
  } cases[] = {
      {"0", "1970-01-01"},
      {"1709164800", "2024-02-29"},
      {"", "fallback"},
      {"-5", "fallback"},
      {"12abc", "fallback"},
      {"99999999999999999999999", "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(ManDate(c.epoch, "fallback"), c.want) << c.epoch;
}

TEST(ManTest, WritesPagesIntoFolder) {
  const test::ScratchDir tmp("man-test");
  const std::string dir = tmp / "sub/man8";
  auto tree = NewDemoTree();
  ASSERT_FALSE(GenerateManPages(*tree->root, demoOptions(*tree), dir));
  std::ifstream in(dir + "/clidemo-tmpl-dump.8");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), ManPageText(*FindPath(*tree->root, "tmpl dump"), demoOptions(*tree)));
  EXPECT_TRUE(std::filesystem::exists(dir + "/clidemo.8"));
}

}  // namespace
}  // namespace talvex::cli
