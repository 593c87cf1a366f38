/*
 * Checks that a Value keeps its content through copies, moves and reassignment, whether it holds
 * the content itself or shares it. The sample texts lie around the 22-byte limit where String
 * changes from one storage to the other. The remaining tests cover moves by a growing vector,
 * sharing between copies, and accessors called on the wrong kind.
 */
#include "templating/text/value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace talvex::templating::text {
namespace {

// Texts on both sides of what a value holds in itself, and one with a NUL.
const std::string kTexts[] = {
    "", "a", std::string(22, 's'), std::string(23, 'l'), std::string(1000, 'x'), std::string("a\0b", 3),
};

TEST(Value, TextsSurviveEveryCopyAndMove) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    std::string moved_in = text;
    // One value for each String overload taking a view, a temporary or a const string.
    const Value made[] = {Value::String(std::string_view(text)), Value::String(std::move(moved_in)),
                          Value::String(text)};
    for (const Value& v : made) {
      ASSERT_EQ(v.kind(), Value::Kind::kString);
      EXPECT_EQ(v.AsString(), text);

      Value copy(v);
      EXPECT_EQ(copy.AsString(), text);
      Value moved(std::move(copy));
      EXPECT_EQ(moved.AsString(), text);
      EXPECT_TRUE(copy.is_nil()) << "a value moved from is nil";

      // Over values of every other shape, and over itself.
      Value over = Value::List({Value::Int(1)});
      // The list held before must be released and its pointer bytes replaced by the text.
      over = v;
      EXPECT_EQ(over.AsString(), text);
      // 40 bytes exceed the limit, so the next move replaces a shared text.
      over = Value::String(std::string(40, 'o'));
      over = std::move(moved);
      EXPECT_EQ(over.AsString(), text);
      const Value& self = over;
      over = self;
      EXPECT_EQ(over.AsString(), text);
    }
  }
}

TEST(Value, ValuesMovedByAGrowingListKeepWhatTheyHold) {
  // With no reserve, push_back reallocates repeatedly and moves the values already stored.
  std::vector<Value> values;
  for (int i = 0; i < 100; ++i) {
    values.push_back(Value::String(kTexts[i % std::size(kTexts)]));
    values.push_back(Value::List({Value::Int(i)}));
    values.push_back(Value::Float(i + 0.5));
  }
  for (int i = 0; i < 100; ++i) {
    // Each i filled three places: i = 7 put "a" (7 % 6 = 1) at 21, the list [7] at 22 and 7.5 at
    // 23.
    EXPECT_EQ(values[3 * i].AsString(), kTexts[i % std::size(kTexts)]);
    EXPECT_EQ(values[3 * i + 1].AsList()[0].AsInt(), i);
    EXPECT_EQ(values[3 * i + 2].AsFloat(), i + 0.5);
  }
}

TEST(Value, LongTextsAreSharedByCopies) {
  const Value a = Value::String(std::string(100, 'x'));
  const Value b = a;
  // Equal addresses show one shared buffer; a short text would lie inside each value.
  EXPECT_EQ(a.AsString().data(), b.AsString().data());
}

TEST(Value, AnAccessorOfTheWrongKindThrows) {
  EXPECT_THROW((void)Value::Int(1).AsString(), std::bad_variant_access);
  EXPECT_THROW((void)Value::String("1").AsInt(), std::bad_variant_access);
  EXPECT_THROW((void)Value().AsList(), std::bad_variant_access);
  EXPECT_EQ(Value::Bool(true).AsBool(), true);
  EXPECT_EQ(Value::Int(-7).AsInt(), -7);
}

}  // namespace
}  // namespace talvex::templating::text
