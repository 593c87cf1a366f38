/*
 * Exercises manifests on real trees in scratch folders: a small fixed tree is scanned, altered and
 * then verified or removed, and the outcome is compared as text or as lists of paths. Expected
 * digests are computed from the bytes in memory, so they do not rest on the scan under test. The
 * order of the expected lists matters: scans and verification report in ascending path order,
 * removal in descending order. Parsing is covered by a table of faulty texts with the exact
 * message for each.
 */
#include "soft/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "soft/crypto.h"
#include "soft/test_support.h"
#include "soft/tree.h"
#include "testing/scratch_dir.h"

namespace talvex::soft {
namespace {

using test::ScratchDir;
using Type = ManifestEntry::Type;

std::string sha(const std::string& data) { return HexDigest(*HashBytes(data)); }

// bin/hello, lib/libx.so.1 with its link, share/doc/README, an empty folder.
void makeTree(const std::string& root) {
  testing::WriteFile(root + "/bin/hello", "#!/bin/sh\necho hi\n", 0755);
  // Much larger than the other two files, so it is hashed first.
  testing::WriteFile(root + "/lib/libx.so.1", std::string(300000, 'x'));
  symlink("libx.so.1", (root + "/lib/libx.so").c_str());
  testing::WriteFile(root + "/share/doc/README", "read me\n");
  // mkdir's mode is cut by the umask; 0750 comes through the usual 022 unchanged and differs from
  // the other folders' 0755.
  mkdir((root + "/share/empty").c_str(), 0750);
}

// Verifies and renders each difference as its printed line, so the tests cover VerifyTree and
// FormatDifference together.
std::vector<std::string> verifyLines(const std::string& root, const Manifest& m) {
  Result<std::vector<Difference>> diffs = VerifyTree(root, m);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value; hence the
  // second check before the list is used.
  EXPECT_TRUE(diffs) << diffs.error().message();
  std::vector<std::string> lines;
  if (diffs) {
    for (const Difference& d : *diffs) lines.push_back(FormatDifference(d));
  }
  return lines;
}

TEST(ManifestTest, ScanRecordsEverythingWithoutFollowingLinks) {
  ScratchDir tmp;
  const std::string root = tmp / "t";
  makeTree(root);
  testing::WriteFile(tmp / "outside/secret", "s");
  // A link to a folder with a file in it: if the walk followed it, "share/out/secret" would turn
  // up in the list.
  symlink((tmp / "outside").c_str(), (root + "/share/out").c_str());
  Result<Manifest> m = ScanTree(root);
  ASSERT_TRUE(m) << m.error().message();
  std::vector<std::string> got;
  for (const ManifestEntry& e : *m) {
    got.push_back(fmt::format("{} {:o} {} {} {}", static_cast<char>(e.type), e.mode, e.size,
                              e.type == Type::kLink ? e.target : e.sha256, e.path));
  }
  // Folders show two spaces in a row where their empty digest stands. "lib/libx.so" comes before
  // "lib/libx.so.1" because a prefix sorts first.
  const std::vector<std::string> want = {
      "d 755 0  .",
      "d 755 0  bin",
      "f 755 18 " + sha("#!/bin/sh\necho hi\n") + " bin/hello",
      "d 755 0  lib",
      "l 777 0 libx.so.1 lib/libx.so",
      "f 644 300000 " + sha(std::string(300000, 'x')) + " lib/libx.so.1",
      "d 755 0  share",
      "d 755 0  share/doc",
      "f 644 8 " + sha("read me\n") + " share/doc/README",
      "d 750 0  share/empty",
      "l 777 0 " + (tmp / "outside") + " share/out",
  };
  EXPECT_EQ(got, want);
}

// Many files of mixed sizes on 1 and 8 threads: the same digests.
TEST(ManifestTest, HashingOnThreadsAgreesWithOneThread) {
  ScratchDir tmp;
  for (int i = 0; i < 200; ++i) {
    // The sizes jump about between 0 and 69999 bytes: i = 0 gives an empty file, i = 10 gives 3700
    // and i = 199 gives 65237. Sorting by size therefore shuffles the files against their path
    // order.
    testing::WriteFile(tmp / fmt::format("d{}/f{}", i % 7, i),
                       std::string(static_cast<size_t>(i * i * 37 % 70000), static_cast<char>(i)));
  }
  testing::WriteFile(tmp / "big", std::string(3 << 20, 'b'));
  // With one thread the calling thread does all the hashing and none is started, which makes this
  // the plain reference for the run with 8.
  Result<Manifest> one = ScanTree(tmp.path(), {.hash = true, .threads = 1});
  Result<Manifest> many = ScanTree(tmp.path(), {.hash = true, .threads = 8});
  ASSERT_TRUE(one && many);
  EXPECT_EQ(*one, *many);
  for (const ManifestEntry& e : *many) {
    if (e.type == Type::kFile) {
      // Two runs that agree could still both be wrong, so each digest is also checked against the
      // file's bytes.
      EXPECT_EQ(e.sha256, sha(testing::ReadFile(tmp / e.path))) << e.path;
    }
  }
}

TEST(ManifestTest, OddNamesRoundTripThroughTheFile) {
  ScratchDir tmp;
  const std::string root = tmp / "t";
  // Names that would break a format split on spaces and newlines, or be taken for something else:
  // a lone "-" is also the mark of an empty field, and "\xe9" on its own is not UTF-8.
  const std::vector<std::string> names = {
      "with space",  "new\nline",   "tab\tand\\back", "latin1-\xe9t\xe9",
      "中文名",      "-",           "trailing ",      "\x01\x7f",
  };
  for (const std::string& n : names) testing::WriteFile(root + "/" + n, n);
  // The target does not exist, which does not matter because links are read and not followed.
  symlink("target with space/\xff", (root + "/odd link").c_str());
  Result<Manifest> m = ScanTree(root);
  ASSERT_TRUE(m);
  // Eight files, the link and the root make 10 entries, and with the header 11 lines.
  ASSERT_EQ(m->size(), names.size() + 2);
  const std::string text = FormatManifest(*m);
  // One line per entry, whatever the names hold.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(m->size() + 1));
  ASSERT_TRUE(WriteManifest(tmp / "m", *m).ok());
  struct stat st;
  ASSERT_EQ(stat((tmp / "m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  Result<Manifest> back = ReadManifest(tmp / "m");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *m);
  // Verifying against the manifest read back shows that the unescaped names still match those on
  // disk.
  EXPECT_EQ(verifyLines(root, *back), std::vector<std::string>{});
}

TEST(ManifestTest, StrictParse) {
  const std::string h = "talvex-manifest 1\n";
  // Has the form of a digest, so cases about later fields get past the SHA-256 check.
  const std::string d = std::string(64, 'a');
  struct Case {
    std::string text;
    std::string error;  // after "清单 M 第 "
  } cases[] = {
      {"", "1 行: 不是 talvex 清单 (文件为空)"},
      {"hello\n", "1 行: 不是 talvex 清单 (第一行应为 \"talvex-manifest 1\")"},
      {"talvex-manifest 2\n", "1 行: 不支持的清单格式版本"},
      {h + "d 0755 - - .", "2 行: 缺少行尾的换行符"},
      {h + "d 0755 - .\n", "2 行: 字段不足 (应为 5 个)"},
      {h + "d 0755 - - a b\n", "2 行: 字段过多 (应为 5 个)"},
      {h + "x 0755 - - a\n", "2 行: 未知的类型: x"},
      {h + "d 755 - - a\n", "2 行: 权限格式错误: 755"},
      {h + "d 0758 - - a\n", "2 行: 权限格式错误: 0758"},
      {h + "f 0644 01 " + d + " a\n", "2 行: 大小格式错误: 01"},
      {h + "f 0644 -1 " + d + " a\n", "2 行: 大小格式错误: -1"},
      {h + "f 0644 1 " + d.substr(1) + "A a\n", "2 行: SHA-256 格式错误: " + d.substr(1) + "A"},
      {h + "d 0755 3 - a\n", "2 行: 只有普通文件有大小"},
      {h + "d 0755 - x a\n", "2 行: 只有普通文件有 SHA-256, 只有链接有目标"},
      {h + "l 0777 - bad\\q a\n", "2 行: 链接目标格式错误"},
      {h + "f 0644 1 " + d + " /etc/passwd\n", "2 行: 路径格式错误: /etc/passwd"},
      {h + "f 0644 1 " + d + " a/../../x\n", "2 行: 路径格式错误: a/../../x"},
      {h + "f 0644 1 " + d + " a//b\n", "2 行: 路径格式错误: a//b"},
      {h + "f 0644 1 " + d + " a/\n", "2 行: 路径格式错误: a/"},
      {h + "f 0644 1 " + d + " a\\x00b\n", "2 行: 路径格式错误: a\\x00b"},
      {h + "f 0644 1 " + d + " .\n", "2 行: 根 \".\" 必须是目录"},
      {h + "d 0755 - - b\nd 0755 - - a\n", "3 行: 路径未按顺序排列"},
      {h + "d 0755 - - a\nf 0644 1 " + d + " a\n", "3 行: 路径重复"},
  };
  // The checks run in a fixed order and the first fault ends the parse, so a case aimed at a late
  // check needs its earlier fields in order. The digest with a final "A" still has 64 characters
  // and fails on the letter's case alone.
  for (const Case& c : cases) {
    Result<Manifest> m = ParseManifest(c.text, "M");
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message(), std::string("清单 M 第 ") + c.error);
  }
  // The header alone is a valid manifest without entries, unlike an empty file.
  Result<Manifest> ok = ParseManifest(h, "M");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
}

TEST(ManifestTest, VerifyFindsEveryKindOfDifference) {
  // Each case alters a fresh tree after its manifest was taken; `lines` is the whole expected
  // report, so an extra difference fails as well.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::vector<std::string> lines;
  } cases[] = {
      {"untouched", [](const std::string&) {}, {}},
      {"missing file", [](const std::string& r) { unlink((r + "/bin/hello").c_str()); },
       {"缺失: bin/hello"}},
      {"content, same size",
       [](const std::string& r) { testing::WriteFile(r + "/bin/hello", "#!/bin/sh\necho HI\n", 0755); },
       {"已修改 (内容): bin/hello"}},
      {"size and mode",
       [](const std::string& r) {
         // 12 bytes in place of 8: a changed size counts as changed content too, without reading
         // the file.
         testing::WriteFile(r + "/share/doc/README", "longer text\n");
         chmod((r + "/share/doc/README").c_str(), 0600);
       },
       {"已修改 (大小, 内容, 权限): share/doc/README"}},
      {"folder mode", [](const std::string& r) { chmod((r + "/share/empty").c_str(), 0777); },
       {"已修改 (权限): share/empty"}},
      {"link target",
       [](const std::string& r) {
         // Still a link, so only the target is reported.
         unlink((r + "/lib/libx.so").c_str());
         symlink("/etc/passwd", (r + "/lib/libx.so").c_str());
       },
       {"已修改 (链接目标): lib/libx.so"}},
      {"file became a link",
       [](const std::string& r) {
         // Once the type differs nothing else is compared, although mode and size differ here as
         // well.
         unlink((r + "/bin/hello").c_str());
         symlink("/bin/sh", (r + "/bin/hello").c_str());
       },
       {"已修改 (类型): bin/hello"}},
      {"unexpected files; inside an unexpected folder only the folder",
       [](const std::string& r) {
         // "bin" is in the manifest, so a new file in it is reported. "junk" is not, so its own
         // contents "a" and "a/b" stay silent.
         testing::WriteFile(r + "/bin/extra tool", "x");
         testing::WriteFile(r + "/junk/a/b", "x");
       },
       {"多余: bin/extra\\x20tool", "多余: junk"}},
      {"a folder replaced by a link to outside is not followed",
       [](const std::string& r) {
         RemoveAll(r + "/share/doc");
         // The file outside has the same name and content as the one removed. Following the link
         // would make README look intact instead of missing.
         testing::WriteFile(r + "/../outside/README", "read me\n");
         symlink("../../outside", (r + "/share/doc").c_str());
       },
       {"已修改 (类型): share/doc", "缺失: share/doc/README"}},
      {"the root gone", [](const std::string& r) { RemoveAll(r); },
       {"缺失: .", "缺失: bin", "缺失: bin/hello", "缺失: lib", "缺失: lib/libx.so",
        "缺失: lib/libx.so.1", "缺失: share", "缺失: share/doc", "缺失: share/doc/README",
        "缺失: share/empty"}},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    const std::string root = tmp / "t";
    makeTree(root);
    Result<Manifest> m = ScanTree(root);
    ASSERT_TRUE(m);
    c.change(root);
    EXPECT_EQ(verifyLines(root, *m), c.lines) << c.what;
  }
}

// The manifest of a shared prefix holds only what the install brought, and
// verify then looks only inside the folders the install created.
TEST(ManifestTest, SnapshotOfASharedPrefix) {
  ScratchDir tmp;
  const std::string p = tmp / "local";
  testing::WriteFile(p + "/bin/old-tool", "old");
  testing::WriteFile(p + "/bin/replaced", "v1");
  testing::WriteFile(p + "/lib/keep.so", "k");
  Result<Manifest> before = ScanTree(p);
  ASSERT_TRUE(before);
  // "make install"
  testing::WriteFile(p + "/bin/hello", "hello");
  // "v1" and "v2" have the same length, so only the digest gives this change away.
  testing::WriteFile(p + "/bin/replaced", "v2");
  testing::WriteFile(p + "/share/hello/data", "d");
  // Changes an existing folder's mode; "lib" must still stay out of the difference.
  chmod((p + "/lib").c_str(), 0700);
  Result<Manifest> after = ScanTree(p);
  ASSERT_TRUE(after);
  const Manifest diff = SnapshotDiff(*before, *after);
  std::vector<std::string> paths;
  for (const ManifestEntry& e : diff) paths.push_back(e.path);
  // "bin" was there before and is absent, while "share" is new and listed with everything in it.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/hello", "bin/replaced", "share", "share/hello",
                                             "share/hello/data"}));
  // Another package's files later are nobody's business but in our folders.
  testing::WriteFile(p + "/bin/later-tool", "x");
  testing::WriteFile(p + "/share/hello/stray", "x");
  // "later-tool" goes unreported because "bin" is not in this manifest, whereas "share/hello" is
  // and its stray file shows up.
  EXPECT_EQ(verifyLines(p, diff), std::vector<std::string>{"多余: share/hello/stray"});

  Result<RemoveReport> r = RemoveManifestEntries(p, diff);
  ASSERT_TRUE(r);
  // The three files: "bin/hello", "bin/replaced" and "share/hello/data". The earlier content of
  // "bin/replaced" does not come back.
  EXPECT_EQ(r->removed, 3u);
  // The stray file keeps "share/hello", and that in turn keeps "share"; the inner folder is tried
  // first, hence the order.
  EXPECT_EQ(r->kept_dirs, (std::vector<std::string>{"share/hello", "share"}));
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(testing::ListDir(p + "/bin"), "later-tool old-tool");
  EXPECT_EQ(testing::ListDir(p + "/share/hello"), "stray");
  EXPECT_EQ(testing::ListDir(p + "/lib"), "keep.so");
}

TEST(ManifestTest, RemovalIsExactAndCanBeRepeated) {
  ScratchDir tmp;
  const std::string root = tmp / "t";
  makeTree(root);
  Result<Manifest> m = ScanTree(root);
  ASSERT_TRUE(m);
  // Foreign files, a file turned folder, a folder that became a link to a
  // folder outside holding a file of a listed name.
  testing::WriteFile(root + "/share/doc/NOTES", "mine");
  unlink((root + "/bin/hello").c_str());
  testing::WriteFile(root + "/bin/hello/inner", "x");
  // "lib" itself becomes the link, so its two entries are refused for the path leading through it,
  // and "lib" for no longer being a folder.
  RemoveAll(root + "/lib");
  testing::WriteFile(tmp / "outside/libx.so.1", "keep");
  symlink((tmp / "outside").c_str(), (root + "/lib").c_str());

  Result<RemoveReport> r = RemoveManifestEntries(root, *m);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> failed;
  for (const auto& [path, why] : r->failed) failed.push_back(path + ": " + why);
  // In descending path order, as removal goes. Nothing is said about the README or the empty
  // folder, which could be removed.
  EXPECT_EQ(failed, (std::vector<std::string>{
                        "lib/libx.so.1: 路径中有符号链接或非目录, 未删除",
                        "lib/libx.so: 路径中有符号链接或非目录, 未删除",
                        "lib: 类型与清单不符, 未删除",
                        "bin/hello: 类型与清单不符, 未删除",
                    }));
  // "share/doc" holds the foreign note and "bin" the folder now named "hello"; "share" and the
  // root stay because something below them did.
  EXPECT_EQ(r->kept_dirs, (std::vector<std::string>{"share/doc", "share", "bin", "."}));
  EXPECT_EQ(r->removed, 2u);  // share/doc/README, share/empty
  EXPECT_EQ(testing::ReadFile(tmp / "outside/libx.so.1"), "keep");
  EXPECT_EQ(testing::ReadFile(root + "/share/doc/NOTES"), "mine");
  EXPECT_TRUE(testing::Exists(root + "/bin/hello/inner"));

  // Once the obstacles are gone a second run finishes the job.
  RemoveAll(root + "/bin/hello");
  // Unlinking "lib" takes away the link only. In the next run its former entries find no parent
  // folder and count as gone, neither removed nor failed.
  unlink((root + "/share/doc/NOTES").c_str());
  unlink((root + "/lib").c_str());
  r = RemoveManifestEntries(root, *m);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_TRUE(r->kept_dirs.empty());
  EXPECT_EQ(r->removed, 4u);  // share/doc, share, bin, .
  EXPECT_FALSE(testing::Exists(root));
  // The root is gone but the folder the link pointed to is still there.
  EXPECT_EQ(testing::ListDir(tmp.path()), "outside");
  // And a third finds nothing to do.
  r = RemoveManifestEntries(root, *m);
  ASSERT_TRUE(r);
  // With the root missing the report comes back empty and is not an error.
  EXPECT_EQ(r->removed, 0u);
  EXPECT_TRUE(r->failed.empty());
}

TEST(ManifestTest, Summary) {
  ScratchDir tmp;
  makeTree(tmp / "t");
  Result<Manifest> m = ScanTree(tmp / "t");
  ASSERT_TRUE(m);
  const ManifestSummary s = Summarize(*m);
  EXPECT_EQ(s.files, 3u);
  // The root counts as a folder: ".", "bin", "lib", "share", "share/doc" and "share/empty".
  EXPECT_EQ(s.dirs, 6u);
  EXPECT_EQ(s.links, 1u);
  // Adds up to 300026; the link contributes no bytes.
  EXPECT_EQ(s.bytes, 18u + 300000u + 8u);
}

}  // namespace
}  // namespace talvex::soft
