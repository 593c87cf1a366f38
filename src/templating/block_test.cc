/*
 * Table-driven checks of the marker and block functions on plain strings, with no files touched.
 * The tables cover building markers, replacing or appending a block, recognising an unchanged one,
 * and the messages for broken markers. Each row is announced through SCOPED_TRACE, so a failure
 * tells which row it came from.
 */
#include "templating/block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::templating {
namespace {

// The same lines MarkersFor gives for template "hosts", stage "post", step 1 and an empty marker.
// The tests below spell them out again in their texts, so both must change together.
const BlockMarkers kHosts = {"# BEGIN talvex hosts/post/1", "# END talvex hosts/post/1"};

TEST(MarkersForTest, Forms) {
  struct Case {
    // An empty `begin` marks a row that must be refused; its `end` is not looked at.
    std::string marker, begin, end;
  };
  const std::vector<Case> cases = {
      {"", "# BEGIN talvex hosts/post/1", "# END talvex hosts/post/1"},
      {"cluster nodes", "# BEGIN cluster nodes", "# END cluster nodes"},
      {"cluster nodes  \n", "", ""},  // refused: a line break
      {"; {mark} talvex dns", "; BEGIN talvex dns", "; END talvex dns"},
      {"nodes ", "# BEGIN nodes", "# END nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    Result<BlockMarkers> m = MarkersFor("hosts", "post", 1, c.marker);
    // The message quotes the marker as given, untrimmed. "cluster nodes  \n" is refused because
    // trimming stops at the line break and leaves it in.
    if (c.begin.empty()) {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().message(), "块标记不能跨行: '" + c.marker + "'");
      continue;
    }
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->begin, c.begin);
    EXPECT_EQ(m->end, c.end);
  }
}

TEST(ApplyBlockTest, ReplacesAppendsAndKeepsTheRest) {
  const std::string block = "# BEGIN talvex hosts/post/1\n";
  const std::string end = "# END talvex hosts/post/1\n";
  struct Case {
    // `want` is the entire file text, so a row also checks that the bytes outside the block
    // survive.
    std::string name, current, content, want;
  };
  // Trailing blanks are ignored in a match but leading ones are not, so the row with the indented
  // marker gets a real block appended. Markers that did match keep their own spelling in `want`,
  // blanks and CR included.
  const std::vector<Case> cases = {
      {"empty file", "", "10.1.0.11 n1\n", block + "10.1.0.11 n1\n" + end},
      {"appended after the last line", "127.0.0.1 localhost\n", "10.1.0.11 n1\n",
       "127.0.0.1 localhost\n" + block + "10.1.0.11 n1\n" + end},
      {"a line break first when the file has none", "127.0.0.1 localhost", "10.1.0.11 n1\n",
       "127.0.0.1 localhost\n" + block + "10.1.0.11 n1\n" + end},
      {"replaced, the rest byte for byte",
       "127.0.0.1 localhost\r\n\n" + block + "old\nlines\n" + end + "# mine\t \n192.168.5.5 printer",
       "10.1.0.11 n1\n",
       "127.0.0.1 localhost\r\n\n" + block + "10.1.0.11 n1\n" + end + "# mine\t \n192.168.5.5 printer"},
      {"end marker last, without a line break", block + "old\n# END talvex hosts/post/1", "new\n",
       block + "new\n# END talvex hosts/post/1"},
      {"markers with trailing blanks and CR still match",
       "# BEGIN talvex hosts/post/1  \r\nold\n# END talvex hosts/post/1\t\n", "new\n",
       "# BEGIN talvex hosts/post/1  \r\nnew\n# END talvex hosts/post/1\t\n"},
      {"content gets its final line break", block + end, "new", block + "new\n" + end},
      {"empty content empties the block", block + "old\n" + end, "", block + end},
      {"an indented marker is not a marker", "  # BEGIN talvex hosts/post/1\n", "x\n",
       "  # BEGIN talvex hosts/post/1\n" + block + "x\n" + end},
      {"another step's block is left alone", "# BEGIN talvex hosts/post/2\nkeep\n# END talvex hosts/post/2\n",
       "x\n", "# BEGIN talvex hosts/post/2\nkeep\n# END talvex hosts/post/2\n" + block + "x\n" + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ApplyBlock(c.current, c.content, kHosts, "/etc/hosts");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Applying again to the result changes nothing: a second render is a no-op.
    Result<std::string> again = ApplyBlock(*got, c.content, kHosts, "/etc/hosts");
    ASSERT_TRUE(again.ok());
    // The second pass has to find the block the first one appended; otherwise each render would
    // add another copy.
    EXPECT_EQ(*again, *got);
  }
}

// A file holds its block when the lines between the markers are the
// content as PlaceBlock would put them, its final line break included: no
// more, no less, and nothing when the file has no block yet.
TEST(ApplyBlockTest, HoldsExactlyWhatPlacingWouldLeave) {
  const std::string block = "# BEGIN talvex hosts/post/1\n";
  const std::string end = "# END talvex hosts/post/1\n";
  struct Case {
    std::string name, current, content;
    bool holds;
  };
  // Two rows hold content "n1" without a line break against different lines: "n1\n" is just what
  // placing it leaves, while "n1\r\n" is a byte longer. In the last two rows no block is found,
  // and that alone makes the answer false, even with an empty file and empty content.
  const std::vector<Case> cases = {
      {"the same lines", "a\n" + block + "n1\nn2\n" + end + "z\n", "n1\nn2\n", true},
      {"the content's missing line break", block + "n1\n" + end, "n1", true},
      {"empty content, empty block", block + end, "", true},
      {"markers with trailing blanks", "# BEGIN talvex hosts/post/1 \r\nn1\n# END talvex hosts/post/1", "n1\n", true},
      {"a line fewer", block + "n1\n" + end, "n1\nn2\n", false},
      {"a line more", block + "n1\nn2\n" + end, "n1\n", false},
      {"one more line break", block + "n1\n" + end, "n1\n\n", false},
      {"empty content, lines left", block + "n1\n" + end, "", false},
      {"a carriage return of its own", block + "n1\r\n" + end, "n1", false},
      {"no block yet", "n1\n", "n1\n", false},
      {"an empty file", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<BlockPlace> place = LocateBlock(c.current, c.content, kHosts, "/etc/hosts");
    ASSERT_TRUE(place.ok()) << place.error().message();
    EXPECT_EQ(BlockHolds(c.current, *place, c.content), c.holds);
    // Ties the quick check to the full one: BlockHolds must be true exactly when building the text
    // changes nothing. Were it true too often, a caller relying on it would skip a needed write.
    EXPECT_EQ(PlaceBlock(c.current, *place, c.content, kHosts) == c.current, c.holds);
  }
}

TEST(ApplyBlockTest, BrokenMarkersNameFileAndLine) {
  struct Case {
    std::string name, current, content, error;
  };
  // Line numbers start at 1. A repeated marker is reported at its second place with the first in
  // brackets: 4 and 2 in the first row. An end ahead of the begin gets the same message as an end
  // alone. In the last row the file is empty, and the number counts lines of the content.
  const std::vector<Case> cases = {
      {"begin twice", "a\n# BEGIN talvex hosts/post/1\nb\n# BEGIN talvex hosts/post/1\n# END talvex hosts/post/1\n",
       "x\n", "文件 /etc/hosts 第 4 行: 块标记 '# BEGIN talvex hosts/post/1' 重复出现 (第 2 行已有)"},
      {"end twice",
       "# BEGIN talvex hosts/post/1\n# END talvex hosts/post/1\n# END talvex hosts/post/1\n", "x\n",
       "文件 /etc/hosts 第 3 行: 块标记 '# END talvex hosts/post/1' 重复出现 (第 2 行已有)"},
      {"begin only", "a\nb\n# BEGIN talvex hosts/post/1\nc\n", "x\n",
       "文件 /etc/hosts 第 3 行: 块标记 '# BEGIN talvex hosts/post/1' 没有对应的 '# END talvex hosts/post/1'"},
      {"end only", "a\n# END talvex hosts/post/1\n", "x\n",
       "文件 /etc/hosts 第 2 行: 块标记 '# END talvex hosts/post/1' 之前没有 '# BEGIN talvex hosts/post/1'"},
      {"end before begin", "# END talvex hosts/post/1\n# BEGIN talvex hosts/post/1\n", "x\n",
       "文件 /etc/hosts 第 1 行: 块标记 '# END talvex hosts/post/1' 之前没有 '# BEGIN talvex hosts/post/1'"},
      {"a marker in the content", "", "a\n# END talvex hosts/post/1\n",
       "写入 /etc/hosts 的块内容第 2 行是块标记 '# END talvex hosts/post/1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ApplyBlock(c.current, c.content, kHosts, "/etc/hosts");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace talvex::templating
