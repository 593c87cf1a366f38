/*
 * Pins down what Expand accepts, what it refuses and how a refusal reads. Accepted expressions are
 * joined into one string and compared whole, so order and duplicates count; refused ones are
 * checked for column, reason and an empty name list. Two further tests cover the one-line message
 * and a range of exactly kMaxNames names.
 */
#include "hostlist/expand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::hostlist {
namespace {

// The separator depends on the text so far, so an empty list gives "" and no space is left at
// either end.
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

TEST(ExpandTest, Expressions) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"head", "head"},
      {"cn[1-3]", "cn1 cn2 cn3"},
      {"cn[001-003]", "cn001 cn002 cn003"},
      {"cn[098-101]", "cn098 cn099 cn100 cn101"},
      {"cn[8-10]", "cn8 cn9 cn10"},                      // no padding from a short lower bound
      {"cn[01-010]", "cn01 cn02 cn03 cn04 cn05 cn06 cn07 cn08 cn09 cn10"},  // the lower bound's width
      {"cn[1-3,7,10-12]", "cn1 cn2 cn3 cn7 cn10 cn11 cn12"},
      {"cn[7,1-2]", "cn7 cn1 cn2"},                      // as written, not sorted
      {"cn[08,8]", "cn08 cn8"},                          // each item keeps its own padding
      {"cn[5-5]", "cn5"},
      {"cn[007]", "cn007"},
      {"r[1-2]n[01-02]", "r1n01 r1n02 r2n01 r2n02"},     // rightmost fastest
      {"[1-2]x[1-2]", "1x1 1x2 2x1 2x2"},
      {"cn[1-2]-ib", "cn1-ib cn2-ib"},
      {"a[1-2][3-4]", "a13 a14 a23 a24"},
      {"head,cn[01-02],gpu1", "head cn01 cn02 gpu1"},
      {"cn[1-2],cn2", "cn1 cn2 cn2"},                    // duplicates are the caller's to judge
      {"CN1", "CN1"},
      {"0", "0"},
      {"a-b", "a-b"},
      {"cn[0-0]", "cn0"},
  };
  for (const auto& c : cases) {
    const Expansion r = Expand(c.in);
    // Stops before r.names is compared; the streamed Message() is evaluated only on failure, when
    // error is set.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error->Message();
    EXPECT_EQ(Join(r.names), c.want) << c.in;
  }
}

TEST(ExpandTest, Refusals) {
  struct Case {
    std::string in;
    size_t column;
    // Null leaves the wording unchecked; the column is still compared.
    const char* reason;
  };
  const std::string long63(63, 'a');
  // A backward range is reported at its first digit: in "a,cn[1-2,9-3]" the 9 is character 10. An
  // unclosed bracket is reported at its '[', not at the end of the text. The size limit is
  // reported at the term that goes over it: 1000 + 1000 + 999001 names pass 1000000 in the third
  // term, whose 'c' is character 21.
  const Case cases[] = {
      {"", 1, "主机范围为空"},
      {"cn[]", 3, "方括号内为空"},
      {"cn[5-1]", 4, "范围的起点 5 大于终点 1"},
      {"a,cn[1-2,9-3]", 10, "范围的起点 9 大于终点 3"},
      {"cn[1-3", 3, "'[' 缺少与之配对的 ']'"},
      {"cn[1-", 3, "'[' 缺少与之配对的 ']'"},
      {"cn[", 3, "'[' 缺少与之配对的 ']'"},
      {"cn1]", 4, "多余的 ']' (前面没有与之配对的 '[')"},
      {"cn[1]]", 6, "多余的 ']' (前面没有与之配对的 '[')"},
      {"cn[[1]]", 4, "方括号不能嵌套"},
      {"cn[1,]", 6, "方括号内有空项"},
      {"cn[,1]", 4, "方括号内有空项"},
      {"cn[1-]", 6, "范围缺少终点"},
      {"cn[a-b]", 4, "方括号内只能是数字或范围 (如 [1-3,7]), 不能是 'a'"},
      {"cn[1 ,2]", 5, "方括号内只能是数字或范围 (如 [1-3,7]), 不能是 ' '"},
      {"cn[-1]", 4, "方括号内只能是数字或范围 (如 [1-3,7]), 不能是 '-'"},
      {"cn[1234567890123456789]", 4, "数字过长 (最多 18 位)"},
      {"cn[0-1000000]", 1, "展开后超过 1000000 个主机名"},
      {"a[1-1000],b[1-1000],c[0-999000]", 21, "展开后超过 1000000 个主机名"},  // the total counts
      {"a[1-1000]b[1-1001]", 1, "展开后超过 1000000 个主机名"},
      {"a[1-2000]b[1-2000]c[1-2000]d[1-2000]", 1, "展开后超过 1000000 个主机名"},
      {"a,,b", 3, "空的主机名"},
      {",a", 1, "空的主机名"},
      {"a,", 2, "空的主机名"},
      {"-cn1", 1, "主机名不能以连字符开头"},
      {"a,-[1-2]", 3, "主机名不能以连字符开头"},
      {"cn[1-2]-", 8, "主机名不能以连字符结尾"},
      {"cn_1", 3, "无效字符 '_' (主机名只能包含字母、数字和连字符)"},
      {"cn1.cluster", 4, "无效字符 '.' (主机名只能包含字母、数字和连字符)"},
      {"head, cn1", 6, "无效字符 ' ' (主机名只能包含字母、数字和连字符)"},
      {"节点1", 1, "无效字符 '节' (主机名只能包含字母、数字和连字符)"},
      {"a\nb", 2, "无效字符 '\\x0A' (主机名只能包含字母、数字和连字符)"},
      {"a\xff", 2, "无效字符 '\\xFF' (主机名只能包含字母、数字和连字符)"},
      {long63 + "b", 1, nullptr},
      {"x[1-10]" + std::string(61, 'a'), 1, nullptr},  // only x10aaa... is too long
  };
  for (const auto& c : cases) {
    const Expansion r = Expand(c.in);
    // Must stop here on success, since the lines below dereference r.error.
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_TRUE(r.names.empty());
    EXPECT_EQ(r.error->expression, c.in);
    EXPECT_EQ(r.error->column, c.column) << c.in;
    if (c.reason) {
      EXPECT_EQ(r.error->reason, c.reason) << c.in;
    }
  }
  // The accepted side of the limits: 63 characters, x9 plus 61 letters (also 63), and exactly
  // 1000000 names.
  EXPECT_TRUE(Expand(long63).ok());
  EXPECT_TRUE(Expand("x[1-9]" + std::string(61, 'a')).ok());
  EXPECT_TRUE(Expand("cn[1-1000000]").ok());
  // x10 plus 61 letters is 64 characters; the message quotes that generated name, not the
  // expression.
  EXPECT_EQ(Expand("x[1-10]" + std::string(61, 'a')).error->reason,
            "主机名 'x10" + std::string(61, 'a') + "' 超过 63 个字符");
}

TEST(ExpandTest, Message) {
  EXPECT_EQ(Expand("cn[5-1]").error->Message(), "主机范围 'cn[5-1]' 第 4 列: 范围的起点 5 大于终点 1");
  // The expression is shown on one line whatever it holds.
  EXPECT_EQ(Expand("a\n\xff").error->Message(),
            "主机范围 'a\\x0A\\xFF' 第 2 列: 无效字符 '\\x0A' (主机名只能包含字母、数字和连字符)");
}

TEST(ExpandTest, LargestRangeInOrder) {
  // The lower bound is written with seven digits, the width of 1000000, so all names are equally
  // long; index 41 holds number 1 + 41 = 42.
  const Expansion r = Expand("cn[0000001-1000000]");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.names.size(), kMaxNames);
  EXPECT_EQ(r.names.front(), "cn0000001");
  EXPECT_EQ(r.names[41], "cn0000042");
  EXPECT_EQ(r.names.back(), "cn1000000");
}

}  // namespace
}  // namespace talvex::hostlist
