/*
 * Pins the exact output of the modulefile code: variable names, Tcl text, JSON, error messages,
 * paths and file modes. Most tests are tables of cases compared as whole strings, so a change in
 * line order or wording shows up as a failure. Tests that need real folders build them in a
 * ScratchDir, and the quoting test also runs tclsh when it is installed. The expected error texts
 * repeat the messages in the code and must be changed along with them.
 */
#include "soft/modulefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "soft/test_support.h"
#include "testing/scratch_dir.h"
#include "util/command_exists.h"

namespace talvex::soft {
namespace {

using test::ScratchDir;

// The last case shows that bytes are replaced, not characters: "中" is three bytes in UTF-8, so
// three underscores come before "_ROOT", four in a row.
TEST(ModulefileTest, RootVariable) {
  struct Case {
    const char* name;
    const char* var;
  } cases[] = {
      {"hello", "HELLO_ROOT"},       {"py-numpy", "PY_NUMPY_ROOT"}, {"gcc.12", "GCC_12_ROOT"},
      {"OpenMPI", "OPENMPI_ROOT"},   {"7zip", "_7ZIP_ROOT"},        {"中", "____ROOT"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModuleRootVar(c.name), c.var) << c.name;
}

// The folders present decide the lines; the order is fixed.
TEST(ModulefileTest, TextFollowsTheTree) {
  // The second case has both share/man and man and expects only the first. In the third, bin and
  // share/man are plain files and must not count, so man is used instead, while the lib64 link
  // gets lines of its own beside lib.
  struct Case {
    const char* what;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // path, target
    std::string body;  // the lines after module-whatis, with R for the root
  } cases[] = {
      {"empty tree", {}, {}, {},
       "setenv HELLO_ROOT R\n"
       "prepend-path CMAKE_PREFIX_PATH R\n"},
      {"every folder",
       {"bin", "sbin", "lib/pkgconfig", "lib64/pkgconfig", "include", "share/man",
        "share/pkgconfig", "man"},
       {},
       {},
       "setenv HELLO_ROOT R\n"
       "prepend-path PATH R/bin\n"
       "prepend-path PATH R/sbin\n"
       "prepend-path LD_LIBRARY_PATH R/lib\n"
       "prepend-path LIBRARY_PATH R/lib\n"
       "prepend-path LD_LIBRARY_PATH R/lib64\n"
       "prepend-path LIBRARY_PATH R/lib64\n"
       "prepend-path CPATH R/include\n"
       "prepend-path MANPATH R/share/man\n"
       "prepend-path PKG_CONFIG_PATH R/lib/pkgconfig\n"
       "prepend-path PKG_CONFIG_PATH R/lib64/pkgconfig\n"
       "prepend-path PKG_CONFIG_PATH R/share/pkgconfig\n"
       "prepend-path CMAKE_PREFIX_PATH R\n"},
      {"man without share/man; lib64 a link to lib; a file named bin",
       {"man", "lib"},
       {"bin", "share/man"},
       {{"lib64", "lib"}},
       "setenv HELLO_ROOT R\n"
       "prepend-path LD_LIBRARY_PATH R/lib\n"
       "prepend-path LIBRARY_PATH R/lib\n"
       "prepend-path LD_LIBRARY_PATH R/lib64\n"
       "prepend-path LIBRARY_PATH R/lib64\n"
       "prepend-path MANPATH R/man\n"
       "prepend-path CMAKE_PREFIX_PATH R\n"},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    const std::string root = tmp / "hello/1.0";
    ASSERT_EQ(mkdir((tmp / "hello").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    // The .keep file is there to bring its folder into being: WriteFile makes the missing parents,
    // which is how nested entries such as lib/pkgconfig appear.
    for (const std::string& d : c.dirs) testing::WriteFile(root + "/" + d + "/.keep", "");
    for (const std::string& f : c.files) testing::WriteFile(root + "/" + f, "");
    // Links come last, and a relative target resolves from the link's own folder, so lib64 points
    // to the lib beside it.
    for (const auto& [path, target] : c.links)
      ASSERT_EQ(symlink(target.c_str(), (root + "/" + path).c_str()), 0);
    // A trailing slash on the root changes nothing.
    Result<std::vector<ModuleEnv>> env = ModuleEnvFor(root + "/", "hello");
    ASSERT_TRUE(env) << env.error().message();
    std::string want = "#%Module1.0\nmodule-whatis {hello 1.0}\n" + c.body;
    // Puts the real root in place of each R that follows a space, so the R in HELLO_ROOT or
    // LIBRARY_PATH is left alone. The search ends because the inserted root starts with "/" and
    // cannot match again at that spot.
    for (size_t p; (p = want.find(" R")) != std::string::npos;) want.replace(p + 1, 1, root);
    EXPECT_EQ(ModulefileText("hello", "1.0", *env), want) << c.what;
  }
}

TEST(ModulefileTest, EnvJson) {
  // Built by hand because ModuleEnvFor refuses roots with quotes or backslashes, and the JSON
  // escaping still has to be checked. The two PATH entries are apart on purpose: they must merge
  // into one list at the place of the first.
  const std::vector<ModuleEnv> env = {
      {ModuleEnv::Op::kSet, "HELLO_ROOT", "/opt/h \"q\""},
      {ModuleEnv::Op::kPrepend, "PATH", "/opt/h/bin"},
      {ModuleEnv::Op::kPrepend, "LD_LIBRARY_PATH", "/opt/h/lib"},
      {ModuleEnv::Op::kPrepend, "PATH", "/opt/h/sbin"},
      {ModuleEnv::Op::kPrepend, "CMAKE_PREFIX_PATH", "/opt/h\\x"},
  };
  EXPECT_EQ(ModuleEnvJson(env),
            R"({"HELLO_ROOT":"/opt/h \"q\"","PATH":["/opt/h/bin","/opt/h/sbin"],)"
            R"("LD_LIBRARY_PATH":["/opt/h/lib"],"CMAKE_PREFIX_PATH":["/opt/h\\x"]})");
  // No changes still give a valid, empty object.
  EXPECT_EQ(ModuleEnvJson({}), "{}");
}

TEST(ModulefileTest, RootsThatCannotBeWritten) {
  const std::string chars =
      "安装路径含有模块系统无法可靠读取的字符 (控制字符、非 ASCII 字符、\" 或 \\): ";
  // An empty root is reported as not absolute, since that check comes first. Bad bytes are shown
  // escaped, a newline as \x0a, but "中文" stays readable in the message even though it is refused
  // as non-ASCII.
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {"opt/hello", "安装路径不是绝对路径: opt/hello"},
      {"", "安装路径不是绝对路径: "},
      {"/opt/a\nb", chars + "/opt/a\\x0ab"},
      {"/opt/\xe9", chars + "/opt/\\xe9"},
      {"/opt/中文", chars + "/opt/中文"},
      {"/opt/\"q\"", chars + "/opt/\"q\""},
      {"/opt/back\\slash", chars + "/opt/back\\\\slash"},
      {"/opt/a:b", "安装路径含有冒号, 无法加入 PATH 等变量: /opt/a:b"},
  };
  for (const Case& c : cases) {
    Result<std::vector<ModuleEnv>> env = ModuleEnvFor(c.root, "x");
    ASSERT_FALSE(env) << c.root;
    EXPECT_EQ(env.error().message(), c.error);
  }
}

// Every value must come back from Tcl byte for byte: the quoted word is
// checked with the real interpreter where one is installed.
TEST(ModulefileTest, TclQuoting) {
  // The cases cover the three forms in turn: bare, braces, backslashes. "/opt/{balanced}" can keep
  // its braces, while "/opt/a}b{" has equal counts in the wrong order and needs escapes. The last
  // case closes a brace that was never opened, so its brackets, space, dollar and quote must each
  // be escaped as well.
  struct Case {
    std::string value, word;
  } cases[] = {
      {"/opt/talvex/software/hello/1.0", "/opt/talvex/software/hello/1.0"},
      {"/opt/中文/a+b,c=d@e%f~g^h:i", "/opt/中文/a+b,c=d@e%f~g^h:i"},
      {"", "{}"},
      {"/opt/my app", "{/opt/my app}"},
      {"/opt/$HOME/[exec rm]/\"q\"/;#", "{/opt/$HOME/[exec rm]/\"q\"/;#}"},
      {"/opt/{balanced}", "{/opt/{balanced}}"},
      {"/opt/a}b{", "/opt/a\\}b\\{"},
      {"/opt/{open", "/opt/\\{open"},
      {"/opt/back\\slash x", "/opt/back\\\\slash\\ x"},
      {"#start", "{#start}"},
      {"/opt/a'b`c!d&e|f*g?h(i)<j>", "{/opt/a'b`c!d&e|f*g?h(i)<j>}"},
      {"/opt/x}[y] $z\"", "/opt/x\\}\\[y\\]\\ \\$z\\\""},
  };
  const bool have_tclsh = util::CommandExists("tclsh");
  for (const Case& c : cases) {
    EXPECT_EQ(TclQuote(c.value), c.word) << c.value;
    if (!have_tclsh) continue;
    ScratchDir tmp;
    // The output channel is set to UTF-8 with no newline translation, and puts adds no newline, so
    // the output file holds just the value's bytes. Without this the comparison would depend on
    // the locale of the machine.
    testing::WriteFile(tmp / "q.tcl",
                       "fconfigure stdout -translation binary -encoding utf-8\n"
                       "set v " + TclQuote(c.value) + "\nputs -nonewline $v\n");
    // Error output goes to the same file, so that a failing script's message can be shown by the
    // assertion below.
    const std::string cmd = "tclsh '" + (tmp / "q.tcl") + "' > '" + (tmp / "out") + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.value << ": " << testing::ReadFile(tmp / "out");
    EXPECT_EQ(testing::ReadFile(tmp / "out"), c.value);
  }
  // Comes after the loop, so the text comparisons have run for every case even where the test is
  // reported as skipped.
  if (!have_tclsh) GTEST_SKIP() << "tclsh is not installed: quoting checked by text only";
}

TEST(ModulefileTest, Paths) {
  const std::string name = "软件名不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): ";
  const std::string version = "版本号不能用作模块名 (只允许字母、数字和 . _ + -, 且不以 . 开头): ";
  struct Case {
    const char* root;
    // These are std::string and not const char* so that a version can hold a NUL byte: the last
    // case is "1" plus a NUL, two bytes long, and must be refused with the NUL shown as \x00.
    std::string name, version;
    const char* path;  // nullptr: refused
    std::string error;
  } cases[] = {
      {"/opt/talvex/modulefiles", "hello", "1.0", "/opt/talvex/modulefiles/hello/1.0", ""},
      {"/opt/talvex/modulefiles/", "hello", "", "/opt/talvex/modulefiles/hello", ""},
      {"/m", "py-numpy_2+x", "2023.1-rc1", "/m/py-numpy_2+x/2023.1-rc1", ""},
      {"/m", "a/b", "1", nullptr, name + "a/b"},
      {"/m", "..", "1", nullptr, name + ".."},
      {"/m", ".hidden", "1", nullptr, name + ".hidden"},
      {"/m", "", "1", nullptr, name + ""},
      {"/m", "a b", "1", nullptr, name + "a\\x20b"},
      {"/m", "a\"b", "1", nullptr, name + "a\"b"},
      {"/m", "中", "1", nullptr, name + "中"},
      {"/m", "x", "../1", nullptr, version + "../1"},
      {"/m", "x", ".", nullptr, version + "."},
      {"/m", "x", "1{2}", nullptr, version + "1{2}"},
      {"/m", "x", std::string("1\0", 2), nullptr, version + "1\\x00"},
  };
  for (const Case& c : cases) {
    Result<std::string> p = ModulefilePath(c.root, c.name, c.version);
    if (c.path != nullptr) {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(*p, c.path);
    } else {
      // On refusal the whole message is compared, which also proves whether the name or the
      // version was blamed.
      ASSERT_FALSE(p) << c.error;
      EXPECT_EQ(p.error().message(), c.error);
    }
  }
}

TEST(ModulefileTest, WriterModesAndLayouts) {
  ScratchDir tmp;
  // Under this mask new folders would end up 0700 and new files 0600, so the expected 0755 and
  // 0644 can only come from the explicit chmod calls. The mask belongs to the whole process and is
  // put back before the first assertion, because a failing ASSERT leaves the test at once.
  const mode_t old_mask = umask(077);
  Result<std::string> p = WriteModulefile(tmp / "mods/deep", "hello", "1.0", "#%Module1.0\n");
  umask(old_mask);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, tmp / "mods/deep/hello/1.0");
  struct stat st;
  // Each level that was missing is checked, not just the last, since one unreadable parent would
  // hide the modulefile from users.
  for (const char* rel : {"mods", "mods/deep", "mods/deep/hello"}) {
    ASSERT_EQ(stat((tmp / rel).c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
    // sticky, so a stray special bit would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << rel;
  }
  ASSERT_EQ(stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Replacing keeps nothing of the old file, its mode included.
  chmod(p->c_str(), 0600);
  ASSERT_TRUE(WriteModulefile(tmp / "mods/deep", "hello", "1.0", "#%Module1.0\n# 2\n"));
  EXPECT_EQ(testing::ReadFile(*p), "#%Module1.0\n# 2\n");
  ASSERT_EQ(stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A version-less modulefile cannot take the place of a versions folder.
  Result<std::string> clash = WriteModulefile(tmp / "mods/deep", "hello", "", "#%Module1.0\n");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "模块文件路径已是目录: " + (tmp / "mods/deep/hello"));
  // The refused write must leave the existing version in place and add nothing beside it.
  EXPECT_EQ(testing::ListDir(tmp / "mods/deep/hello"), "1.0");
}

}  // namespace
}  // namespace talvex::soft
