/*
 * Checks map order and replacement, lookups that find nothing, and equality within and across
 * kinds.
 */
#include "tabular/value.h"

#include <gtest/gtest.h>

namespace talvex::tabular {
namespace {

TEST(ValueTest, MapKeepsFirstOrderAndReplaces) {
  // The second b overwrites 1 with 3 in place, leaving b, a and two pairs.
  Value m = Value::Map({{"b", Value::Int(1)}, {"a", Value::Int(2)}, {"b", Value::Int(3)}});
  ASSERT_EQ(m.PairList().size(), 2u);
  EXPECT_EQ(m.PairList()[0].first, "b");
  EXPECT_EQ(m.Find("b")->AsInt(), 3);
  m.Set("c", Value());
  EXPECT_EQ(m.PairList().back().first, "c");
  EXPECT_EQ(m.Find("zz"), nullptr);
  EXPECT_EQ(Value::Text("x").Find("x"), nullptr);
}

TEST(ValueTest, EqualityAndNulls) {
  EXPECT_TRUE(Value() == Value::TextOrNull(std::nullopt));
  // A present but empty string is a text, not null; only nullopt gives null.
  EXPECT_TRUE(Value::Text("") == Value::TextOrNull(std::string()));
  EXPECT_FALSE(Value() == Value::Text(""));
  EXPECT_FALSE(Value::Int(0) == Value::Bool(false));
  EXPECT_TRUE(Value::IntOrNull(5) == Value::Int(5));
  EXPECT_FALSE(Value::List({Value::Int(1)}) == Value::List({Value::Int(2)}));
  EXPECT_FALSE(Value::Map({{"a", Value()}}) == Value::Map({{"b", Value()}}));
}

}  // namespace
}  // namespace talvex::tabular
