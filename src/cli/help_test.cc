// Help output byte for byte: the demo tree's root, a group and leaves, and a
// small tree for the layout's edge cases.
#include <gtest/gtest.h>

#include "cli/demo_tree.h"

namespace talvex::cli {
namespace {

// The block that descendants of the demo root inherit. "      --config string" is the longest part
// at 21, so texts start after 24 columns. Cases wrap it in std::string because two character
// arrays cannot be joined with +.
const char kGlobal[] =
    "Global Flags:\n"
    "      --config string   配置文件路径 (默认为 /etc/clidemo/clidemo.yaml)\n"
    "      --no-color        禁用彩色输出\n"
    "  -v, --verbose         启用详细日志输出\n";

// One tree serves all cases, and every text built calls InitDefaultCommands on the root again, so
// the exact matches also show that repeating it adds nothing.
TEST(HelpTest, DemoTree) {
  auto tree = NewDemoTree();
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"",
       "Clidemo - 集群运维演示工具\n"
       "\n"
       "Usage:\n"
       "  clidemo [flags]\n"
       "  clidemo [command]\n"
       "\n"
       "Available Commands:\n"
       "  completion  Generate the autocompletion script for the specified shell\n"
       "  help        Help about any command\n"
       "  init        初始化集群配置\n"
       "  soft        软件包管理\n"
       "  tmpl        管理配置模板\n"
       "\n"
       "Flags:\n"
       "      --config string   配置文件路径 (默认为 /etc/clidemo/clidemo.yaml)\n"
       "  -h, --help            help for clidemo\n"
       "      --no-color        禁用彩色输出\n"
       "  -v, --verbose         启用详细日志输出\n"
       "\n"
       "Use \"clidemo [command] --help\" for more information about a command.\n"},
      {"soft",
       "安装、卸载、编译软件\n"
       "\n"
       "Usage:\n"
       "  clidemo soft [command]\n"
       "\n"
       "Available Commands:\n"
       "  install     安装软件\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for soft\n"
       "\n" +
           std::string(kGlobal) +
           "\n"
           "Use \"clidemo soft [command] --help\" for more information about a command.\n"},
      {"soft install",
       "安装指定的软件包。\n"
       "\n"
       "示例:\n"
       "  clidemo soft install htop --type rpm\n"
       "\n"
       "Usage:\n"
       "  clidemo soft install <software> [flags]\n"
       "\n"
       "Flags:\n"
       "  -b, --bin-path string   二进制压缩包路径\n"
       "  -n, --dry-run           仅显示将要执行的操作\n"
       "  -f, --force             强制安装，覆盖已有版本\n"
       "  -h, --help              help for install\n"
       "  -j, --jobs int          编译线程数 (default 4)\n"
       "  -k, --keep-source       保留源码文件\n"
       "  -o, --offline           离线模式，不联网下载\n"
       "  -p, --prefix string     安装路径 (default \"/opt/clidemo/software\")\n"
       "  -s, --src-path string   源码路径或URL\n"
       "  -t, --type string       安装类型: source/binary/rpm/deb\n"
       "      --version string    软件版本号\n"
       "\n" +
           std::string(kGlobal)},
      // Long help with trailing white space; a local flag without a letter.
      {"init database",
       "初始化数据库。\n"
       "\n"
       "示例:\n"
       "  clidemo init database --force\n"
       "\n"
       "Usage:\n"
       "  clidemo init database [flags]\n"
       "\n"
       "Flags:\n"
       "      --force   强制重新初始化\n"
       "  -h, --help    help for database\n"
       "\n" +
           std::string(kGlobal)},
      // The shadowed global --verbose is gone from Global Flags.
      {"init config",
       "生成默认配置文件\n"
       "\n"
       "Usage:\n"
       "  clidemo init config [flags]\n"
       "\n"
       "Flags:\n"
       "  -f, --force         强制覆盖已有配置文件\n"
       "  -h, --help          help for config\n"
       "  -p, --path string   配置文件路径 (default \"/etc/clidemo/clidemo.yaml\")\n"
       "  -v, --verbose       显示详细日志\n"
       "\n"
       "Global Flags:\n"
       "      --config string   配置文件路径 (默认为 /etc/clidemo/clidemo.yaml)\n"
       "      --no-color        禁用彩色输出\n"},
      // A help text of two lines keeps its column.
      {"tmpl render",
       "渲染配置模板\n"
       "\n"
       "Usage:\n"
       "  clidemo tmpl render <template-name> [flags]\n"
       "\n"
       "Flags:\n"
       "  -h, --help              help for render\n"
       "      --hostname string   主机名\n"
       "      --port int          端口\n"
       "                          (0 表示默认)\n"
       "\n" +
           std::string(kGlobal)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Command* cmd = FindPath(*tree->root, c.path);
    // Has to stop the test here, as the pointer is dereferenced next.
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->HelpText(), c.want);
    // The usage is the tail of the help text, so the expectation is cut from the same string. This
    // needs descriptions that do not contain "Usage:" themselves.
    EXPECT_EQ(cmd->UsageText(), c.want.substr(c.want.find("Usage:")));
  }
}

// A root without an action, a child name longer than the minimum padding, a
// topic that is neither runnable nor a group, a persistent flag on a group,
// a letter that a leaf takes from an inherited flag, a use line that already
// names [flags], a boolean whose default is true.
TEST(HelpTest, LayoutEdges) {
  // Starts as the opposite of the flag's default: the "(default true)" below comes from the
  // declaration, not from this value.
  bool on = false;
  int64_t level = 0;
  std::string limit;
  // The trailing break, tab and space must vanish from the help text.
  Command root("edge", "Edge root\n\t \n");
  auto noop = [](Command&, const Args&) { return Error(); };
  auto longname = std::make_unique<Command>("a-very-long-name", "Long name");
  longname->run = noop;
  auto plain = std::make_unique<Command>("plain", "Plain topic");
  auto grp = std::make_unique<Command>("grp", "Group with a persistent flag");
  // Persistent, so it shows under Flags on the group itself and under Global Flags on the leaf.
  grp->PersistentFlags().Int(&level, "level", 'l', 3, "级别");
  auto leaf = std::make_unique<Command>("leaf [flags] <x>", "Leaf");
  leaf->run = noop;
  leaf->Flags().Bool(&on, "on", 0, true, "开关");
  // The same letter as the group's --level. The clash check covers one set at a time, so this
  // declaration is accepted and the leaf's flag wins the letter.
  leaf->Flags().String(&limit, "limit", 'l', "", "上限");
  // Taken before the move below empties the unique_ptr; the command itself stays where it is.
  Command* leaf_ptr = leaf.get();
  grp->AddCommand(std::move(leaf));
  Command* grp_ptr = root.AddCommand(std::move(grp));
  Command* plain_ptr = root.AddCommand(std::move(plain));
  // Added last but expected first in the list, which shows that the order comes from the names.
  root.AddCommand(std::move(longname));

  // The 16-character name widens the padding from 11 to 16, so "grp" is followed by 13 + 1 spaces.
  // "plain" is not listed, and without an action on the root there is no "edge [flags]" line.
  EXPECT_EQ(root.HelpText(),
            "Edge root\n"
            "\n"
            "Usage:\n"
            "  edge [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-very-long-name Long name\n"
            "  completion       Generate the autocompletion script for the specified shell\n"
            "  grp              Group with a persistent flag\n"
            "  help             Help about any command\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for edge\n"
            "\n"
            "Use \"edge [command] --help\" for more information about a command.\n");
  // No usage part at all; the blank line stays because it is added after any description that is
  // not empty.
  EXPECT_EQ(plain_ptr->HelpText(), "Plain topic\n\n");
  // Padding is worked out per command: here it falls back to 11, giving "leaf" 7 + 1 spaces. The
  // completion and help commands belong to the root and do not appear.
  EXPECT_EQ(grp_ptr->HelpText(),
            "Group with a persistent flag\n"
            "\n"
            "Usage:\n"
            "  edge grp [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        Leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help        help for grp\n"
            "  -l, --level int   级别 (default 3)\n"
            "\n"
            "Use \"edge grp [command] --help\" for more information about a command.\n");
  // Each block has its own column: 20 + 3 under Flags, from "--limit string", and 17 + 3 under
  // Global Flags. --level has lost its letter and is indented in its place. The empty default of
  // --limit adds no suffix.
  EXPECT_EQ(leaf_ptr->HelpText(),
            "Leaf\n"
            "\n"
            "Usage:\n"
            "  edge grp leaf [flags] <x>\n"
            "\n"
            "Flags:\n"
            "  -h, --help           help for leaf\n"
            "  -l, --limit string   上限\n"
            "      --on             开关 (default true)\n"
            "\n"
            "Global Flags:\n"
            "      --level int   级别 (default 3)\n");

  // On the leaf, -l is the leaf's own; the inherited flag keeps its long name.
  RunOutput r = RunCaptured(root, {"grp", "leaf", "-l", "9", "--level=0x7", "x"});
  EXPECT_FALSE(r.error) << r.err;
  EXPECT_EQ(limit, "9");
  // Set on the leaf's command line, stored in the variable bound on the group; the 0x prefix is
  // read as hexadecimal.
  EXPECT_EQ(level, 7);
}

// The words after "help" are followed down the tree as far as they match. When not even the first
// one matches, the answer is a message and the root's usage.
TEST(HelpTest, HelpCommandTopics) {
  auto tree = NewDemoTree();
  RunOutput r = RunCaptured(*tree->root, {"help", "init", "config"});
  EXPECT_EQ(r.out, FindPath(*tree->root, "init config")->HelpText());
  r = RunCaptured(*tree->root, {"help", "tmpl", "nosuch"});  // a group keeps unknown words
  EXPECT_EQ(r.out, FindPath(*tree->root, "tmpl")->HelpText());

  tree = NewDemoTree();
  r = RunCaptured(*tree->root, {"help", "foo", "b`r"});
  // An unknown topic is no error for the caller: the run succeeds, standard output stays empty and
  // the message goes to the error stream.
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.out, "");
  // Each word is shown in backquotes, except that one containing a backquote is put in double
  // quotes instead.
  EXPECT_EQ(r.err, "Unknown help topic [`foo` \"b`r\"]\n" + tree->root->UsageText());
  // The help command has a page like any other: "[flags]" is added to its use line, and the root's
  // persistent flags are inherited.
  EXPECT_EQ(FindPath(*tree->root, "help")->HelpText(),
            "Help provides help for any command in the application.\n"
            "Simply type clidemo help [path to command] for full details.\n"
            "\n"
            "Usage:\n"
            "  clidemo help [command] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for help\n"
            "\n" +
                std::string(kGlobal));
}

}  // namespace
}  // namespace talvex::cli
