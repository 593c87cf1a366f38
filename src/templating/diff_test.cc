#include "templating/diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvex::templating {
namespace {

// GNU diff and patch are the reference: the hunks a reader sees should be
// the ones `diff -u` shows, and `patch` must turn the old text into the new.
class DiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talvex-diff-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    have_tools_ = std::system("command -v diff >/dev/null && command -v patch >/dev/null") == 0;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Put(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Standard output of a shell command line.
  static std::string Output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  std::string GnuDiff(const std::string& old_text, const std::string& new_text, const char* flags = "-u") {
    const std::string a = Put("a", old_text), b = Put("b", new_text);
    return Output(std::string("diff ") + flags + " --label OLD --label NEW " + a + " " + b);
  }
  // The old text after `patch` applied `diff` to it.
  std::string Patched(const std::string& old_text, const std::string& diff) {
    const std::string target = Put("target", old_text);
    const std::string patch = Put("p.diff", diff);
    const int rc = std::system(("patch -s --no-backup-if-mismatch " + target + " <" + patch).c_str());
    EXPECT_EQ(rc, 0) << diff;
    return Slurp(target);
  }
  // The number of lines removed and added.
  static std::pair<int, int> Counts(const std::string& diff) {
    int minus = 0, plus = 0;
    std::istringstream in(diff);
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("--- ") || line.starts_with("+++ ")) continue;
      if (line.starts_with("-")) ++minus;
      if (line.starts_with("+")) ++plus;
    }
    return {minus, plus};
  }

  std::string dir_;
  bool have_tools_ = false;
};

// Unoptimised and sanitised builds run the searches many times slower.
#ifdef NDEBUG
constexpr bool kSlowBuild = false;
#else
constexpr bool kSlowBuild = true;
#endif

std::string Numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(DiffTest, MatchesGnuDiffAndPatchApplies) {
  if (!have_tools_) GTEST_SKIP() << "GNU diff and patch are not installed";
  const std::string twenty = Numbered(1, 20);
  auto replace = [&](const std::string& s, const std::string& from, const std::string& to) {
    std::string r = s;
    r.replace(r.find(from), from.size(), to);
    return r;
  };
  struct Case {
    std::string name, old_text, new_text;
  };
  const std::vector<Case> cases = {
      {"one line changed", twenty, replace(twenty, "line 10\n", "line ten\n")},
      {"first line changed", twenty, replace(twenty, "line 1\n", "line one\n")},
      {"last line changed", twenty, replace(twenty, "line 20\n", "line twenty\n")},
      {"line added at end", twenty, twenty + "line 21\n"},
      {"line added at start", twenty, "line 0\n" + twenty},
      {"line removed", twenty, replace(twenty, "line 7\n", "")},
      // Six equal lines between two changes: their context touches, one hunk.
      {"gap of six merges", twenty, replace(replace(twenty, "line 5\n", "five\n"), "line 12\n", "twelve\n")},
      // Seven: two hunks.
      {"gap of seven splits", twenty, replace(replace(twenty, "line 5\n", "five\n"), "line 13\n", "13\n")},
      {"everything replaced", "a\nb\nc\n", "x\ny\n"},
      {"from empty", "", "a\nb\n"},
      {"to empty", "a\nb\n", ""},
      {"old lacks final newline", "a\nb\nc", "a\nb\nc\n"},
      {"new lacks final newline", "a\nb\nc\n", "a\nb\nc"},
      {"both lack it, last line changed", "a\nb\nc", "a\nb\nd"},
      {"both lack it, early change", "a\nb\nc\nd\ne\nf\ng", "A\nb\nc\nd\ne\nf\ng"},
      {"only a line break", "", "\n"},
      // A repeated line: the added copy shows after the run, as diff shows it.
      {"duplicate added", "x\na\na\ny\n", "x\na\na\na\ny\n"},
      {"duplicate removed", "x\na\na\na\ny\n", "x\na\na\ny\n"},
      {"blank lines", "a\n\n\nb\n", "a\n\nb\n\n"},
      {"moved block", Numbered(1, 10), Numbered(6, 10) + Numbered(1, 5)},
      {"managed block in hosts",
       "127.0.0.1 localhost\n# BEGIN talvex hosts/post/1\n10.1.0.11 node01\n10.1.0.12 node02\n# END talvex "
       "hosts/post/1\n192.168.5.5 printer\n",
       "127.0.0.1 localhost\n# BEGIN talvex hosts/post/1\n10.1.0.11 node01\n10.1.0.12 node02\n10.1.0.13 "
       "node03\n# END talvex hosts/post/1\n192.168.5.5 printer\n"},
      {"carriage returns kept", "a\r\nb\r\n", "a\r\nc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ours = UnifiedDiff(c.old_text, c.new_text, "OLD", "NEW");
    EXPECT_EQ(ours, GnuDiff(c.old_text, c.new_text));
    EXPECT_EQ(Patched(c.old_text, ours), c.new_text);
  }
}

TEST_F(DiffTest, EqualTextsGiveNothing) {
  for (const std::string& s : {std::string(), std::string("a\n"), std::string("a"), Numbered(1, 100)})
    EXPECT_EQ(UnifiedDiff(s, s, "OLD", "NEW"), "");
}

// Random edits of texts drawn from few distinct lines, where many shortest
// scripts exist: ours must be as short as GNU's minimal one and apply.
TEST_F(DiffTest, RandomEditsAreShortestAndApply) {
  if (!have_tools_) GTEST_SKIP() << "GNU diff and patch are not installed";
  std::mt19937 rng(13);
  int same_as_gnu = 0;
  const int rounds = 60;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> lines;
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) lines.push_back(std::string(1, static_cast<char>('a' + rng() % 4)) + "\n");
    std::string old_text;
    for (const auto& l : lines) old_text += l;
    for (int edits = static_cast<int>(rng() % 6); edits > 0; --edits) {
      const size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
      switch (rng() % 3) {
        case 0: lines.insert(lines.begin() + static_cast<long>(at), "n\n"); break;
        case 1:
          if (at < lines.size()) lines.erase(lines.begin() + static_cast<long>(at));
          break;
        default:
          if (at < lines.size()) lines[at] = std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
      }
    }
    std::string new_text;
    for (const auto& l : lines) new_text += l;
    if (rng() % 4 == 0 && !new_text.empty()) new_text.pop_back();
    SCOPED_TRACE(old_text + "=>\n" + new_text);
    const std::string ours = UnifiedDiff(old_text, new_text, "OLD", "NEW");
    const std::string gnu = GnuDiff(old_text, new_text, "-u --minimal");
    EXPECT_EQ(Counts(ours), Counts(gnu));
    if (ours == gnu) ++same_as_gnu;
    if (!ours.empty()) {
      EXPECT_EQ(Patched(old_text, ours), new_text);
    }
  }
  // Not a rule, but a sign the sliding went astray if it falls.
  EXPECT_GE(same_as_gnu, rounds * 3 / 4);
}

TEST_F(DiffTest, PreviewLabels) {
  const std::string created = PreviewDiff("/etc/hosts", nullptr, nullptr, "a\n");
  EXPECT_EQ(created, "--- /dev/null\n+++ /etc/hosts\t(rendered)\n@@ -0,0 +1 @@\n+a\n");
  EXPECT_EQ(PreviewDiff("/etc/hosts", nullptr, nullptr, ""), "");

  const std::string current = "a\n";
  EXPECT_EQ(PreviewDiff("/etc/hosts", &current, nullptr, "a\n"), "");

  setenv("TZ", "UTC", 1);
  tzset();
  const struct timespec when = {1772360533, 123456789};  // 2026-03-01 10:22:13 UTC
  const std::string changed = PreviewDiff("/etc/hosts", &current, &when, "b\n");
  EXPECT_EQ(changed,
            "--- /etc/hosts\t2026-03-01 10:22:13.123456789 +0000\n+++ /etc/hosts\t(rendered)\n@@ -1 +1 @@\n"
            "-a\n+b\n");
  unsetenv("TZ");
  tzset();
}

// The preview's labels are what `patch -p0` reads: run from / it would
// patch the real path, so here it runs where the path is relative.
TEST_F(DiffTest, PatchFindsTheFileByItsLabel) {
  if (!have_tools_) GTEST_SKIP() << "GNU diff and patch are not installed";
  Put("hosts", "a\nb\n");
  const std::string current = "a\nb\n";
  const struct timespec when = {0, 0};
  Put("p.diff", PreviewDiff("hosts", &current, &when, "a\nc\n"));
  ASSERT_EQ(std::system(("cd " + dir_ + " && patch -s -p0 --no-backup-if-mismatch <p.diff").c_str()), 0);
  EXPECT_EQ(Slurp(dir_ + "/hosts"), "a\nc\n");
  Put("p2.diff", PreviewDiff("fresh.conf", nullptr, nullptr, "new\n"));
  ASSERT_EQ(std::system(("cd " + dir_ + " && patch -s -p0 --no-backup-if-mismatch <p2.diff").c_str()), 0);
  EXPECT_EQ(Slurp(dir_ + "/fresh.conf"), "new\n");
}

// Two unrelated files of 30,000 lines each: the bound on the search keeps
// this well under a second when optimised, and the result still applies.
TEST_F(DiffTest, LargeUnrelatedFilesStayFast) {
  std::string a, b;
  for (int i = 0; i < 30000; ++i) {
    a += "old " + std::to_string(i) + "\n";
    b += "new " + std::to_string(i) + "\n";
  }
  // Some common lines, so the search has diagonals to follow.
  for (int i = 0; i < 30000; i += 97) {
    a += "common " + std::to_string(i) + "\n";
    b += "common " + std::to_string(i) + "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string diff = UnifiedDiff(a, b, "OLD", "NEW");
  const auto took = std::chrono::steady_clock::now() - start;
  // Without the bound this takes minutes even when optimised.
  EXPECT_LT(took, kSlowBuild ? std::chrono::seconds(60) : std::chrono::seconds(5));
  if (have_tools_) {
    EXPECT_EQ(Patched(a, diff), b);
  }
}

// A small edit in a large file costs little: the search is O(ND).
TEST_F(DiffTest, SmallEditInLargeFile) {
  std::string a = Numbered(1, 200000);
  std::string b = a;
  b.replace(b.find("line 100000\n"), 12, "changed\n");
  const auto start = std::chrono::steady_clock::now();
  const std::string diff = UnifiedDiff(a, b, "OLD", "NEW");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kSlowBuild ? 30 : 2));
  EXPECT_EQ(diff,
            "--- OLD\n+++ NEW\n@@ -99997,7 +99997,7 @@\n line 99997\n line 99998\n line 99999\n-line "
            "100000\n+changed\n line 100001\n line 100002\n line 100003\n");
}

}  // namespace
}  // namespace talvex::templating
