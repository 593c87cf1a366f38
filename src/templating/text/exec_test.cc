#include "templating/text/exec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "templating/text/template.h"

namespace talvex::templating::text {
namespace {

// Texts longer than a string keeps inside itself, so that a value used
// after the last holder of it let go reads freed memory, which the
// sanitizer build reports.
const std::string kLong(40, 'f');
const std::string kOther(30, 'q');

// Data whose functions make values that nothing else holds: a variable
// set to one is then its only holder.
Value data() {
  Value fresh =
      Value::Func({{}, false, "Fresh"}, [](std::span<const Value>, Value* result, std::string*) {
        *result =
            Value::Record("Fresh", {{"Name", Value::String(kLong)},
                                    {"L", Value::List({Value::String(kOther), Value::Int(2)})}});
        return true;
      });
  Value fresh_list = Value::Func({{}, false, "[]interface {}"},
                                 [](std::span<const Value>, Value* result, std::string*) {
                                   *result = Value::List({Value::String(kOther), Value::Int(7)});
                                   return true;
                                 });
  return Value::Record("Data",
                       {{"Node", Value::Record("Node", {{"Hostname", Value::String("node7")}})},
                        {"Ints", Value::List({Value::Int(1), Value::Int(2), Value::Int(3)})},
                        {"Strs", Value::List({Value::String("x"), Value::String("y")})},
                        {"Empty", Value::List({})},
                        {"Fresh", fresh},
                        {"FreshList", fresh_list}});
}

struct Case {
  const char* text;
  std::string want;  // the output, when err is null
  const char* err;   // a part of the message, or null for success
};

void run(const Value& data, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Template::Parse("content", c.text);
    ASSERT_TRUE(t.ok()) << t.error().message();
    std::string out;
    Error err = t->Execute(data, &out);
    if (c.err) {
      ASSERT_TRUE(err) << "no error; output: " << out;
      EXPECT_NE(err.message().find(c.err), std::string::npos) << err.message();
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(out, c.want);
    }
  }
}

// Values are used where they stand rather than copied; each stays alive
// and unchanged for as long as it is used, whatever the text assigns
// meanwhile.
TEST(Exec, ValuesOutliveTheAssignmentsAroundThem) {
  run(data(),
      {
          // The only holder of a value assigned a part of it, or another value.
          {"{{$r := call .Fresh}}{{$r = $r.Name}}{{$r}}", kLong, nullptr},
          {"{{$r := call .Fresh}}{{$r = $r.L}}{{$r}}", "[" + kOther + " 2]", nullptr},
          {"{{$l := call .FreshList}}{{range $l}}{{$l = 0}}{{.}}{{end}}{{$l}}", kOther + "70",
           nullptr},
          {"{{$r := call .Fresh}}{{range $e := $r.L}}{{$r = 1}}{{$e}}{{end}}{{$r}}", kOther + "21",
           nullptr},
          {"{{with $x := call .Fresh}}{{$x = 1}}{{.Name}}{{end}}", kLong, nullptr},
          // Fields of values that no variable holds.
          {"{{(call .Fresh).Name}} {{range (call .Fresh).L}}{{.}}{{end}} {{$n := (call "
           ".Fresh).Name}}{{$n}}",
           kLong + " " + kOther + "2 " + kLong, nullptr},
          // A test's arguments are compared as they were when named, even
          // when a later argument assigns the variable one of them named.
          {"{{$a := 1}}{{eq $a ($a = 2)}} {{$a}} {{eq ($a = 3) $a}}", "false 2 true", nullptr},
      });
}

// A range variable names each element in turn; what the text sees of it
// is what a copy would show.
TEST(Exec, RangeVariables) {
  run(data(),
      {
          {"{{range $e := .Strs}}{{$e = \"z\"}}{{$e}}{{end}}{{range $e := .Strs}}{{$e}}{{end}}",
           "zzxy", nullptr},
          {"{{range $i, $e := .Strs}}{{$i}}{{$e}}{{end}}", "0x1y", nullptr},
          {"{{range $n := .Ints}}{{range $m := $.Strs}}{{$n}}{{$m}}{{end}}{{end}}", "1x1y2x2y3x3y",
           nullptr},
          // Variables of the text's assigned by a range keep the last element,
          // or the value itself when there is none, after the range.
          {"{{$x := 0}}{{range $x = .Ints}}{{end}}{{$x}}", "3", nullptr},
          {"{{$x := 0}}{{range $x = call .FreshList}}{{end}}{{$x}}", "7", nullptr},
          {"{{$i := 9}}{{$x := 0}}{{range $i, $x = .Strs}}{{end}}{{$i}}{{$x}}", "1y", nullptr},
          {"{{$x := 0}}{{range $x = .Ints}}{{if eq $x 2}}{{break}}{{end}}{{end}}{{$x}}", "2",
           nullptr},
          {"{{range $n := .Ints}}{{range $n = $.Strs}}{{end}}{{$n}}{{end}}", "yyy", nullptr},
          {"{{$x := 0}}{{range $x = .Empty}}{{end}}{{$x}}", "[]", nullptr},
          {"{{range $i, $e := .Empty}}{{else}}[{{$i}}|{{$e}}]{{end}}", "[[]|[]]", nullptr},
          {"{{range $i, $e := 2}}{{end}}", "",
           "can't use 2 to iterate over more than one variable"},
      });
}

// A list whose items are made as they are used, counting how many it made.
class Counted final : public ItemSource {
 public:
  explicit Counted(size_t n) : n_(n) {}
  size_t size() const override { return n_; }
  Value Item(size_t i) const override {
    ++made;
    const auto n = static_cast<int64_t>(i);
    return Value::Record("Item", {{"Name", Value::String(kLong + std::to_string(i))}, {"N", Value::Int(n)}});
  }
  mutable int made = 0;

 private:
  size_t n_;
};

// A walk over a made list makes each item for its turn only, and what the
// text keeps of one is a copy; a list walked again, or wanted whole, is
// made whole once; its length and truth make nothing.
TEST(Exec, MadeListsMakeEachItemForItsTurn) {
  struct MadeCase {
    const char* text;
    size_t size;
    std::string want;
    int made;  // items made in all
  };
  const MadeCase cases[] = {
      {"{{range .}}{{.N}}{{end}}", 3, "012", 3},
      {"{{$i := 9}}{{$m := 0}}{{range $i, $m = .}}{{$i}}{{end}}{{$m.Name}}", 3, "012" + kLong + "2", 3},
      {"{{$k := 0}}{{range .}}{{$k = .}}{{end}}{{$k.Name}}", 3, kLong + "2", 3},
      {"{{range .}}{{if eq .N 1}}{{break}}{{end}}{{.N}}{{end}}", 3, "0", 2},
      {"{{len .}} {{if .}}t{{end}} {{not .}}", 3, "3 t false", 0},
      {"{{range .}}{{.N}}{{end}}{{range .}}{{.N}}{{end}}{{range .}}{{.N}}{{end}}", 3, "012012012", 6},
      {"{{(index . 2).N}}{{range .}}{{.N}}{{end}}", 3, "2012", 3},
      {"{{range .}}x{{else}}none{{end}} {{.}} {{len .}}", 0, "none [] 0", 0},
  };
  for (const MadeCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Template::Parse("content", c.text);
    ASSERT_TRUE(t.ok()) << t.error().message();
    auto source = std::make_shared<Counted>(c.size);
    std::string out;
    Error err = t->Execute(Value::MadeList(source), &out);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(source->made, c.made);
  }
}

// The tests are answered on their arguments where they stand when each
// argument names a value, and on copies otherwise: both give the same.
TEST(Exec, TestsWhereTheArgumentsStandAndOnCopies) {
  run(data(), {
                  {"{{eq .Node.Hostname \"node7\"}} {{eq (print \"node7\") .Node.Hostname}} "
                   "{{.Node.Hostname | eq \"node7\"}}",
                   "true true true", nullptr},
                  // More arguments than are taken where they stand.
                  {"{{eq 0 1 2 3 4 5 6 7 0}} {{eq 0 1 2 3 4 5 6 7 8 0}} {{eq 0 1 2 3 4 5 6 7 8 9}}",
                   "true true false", nullptr},
                  {"{{ne 1 2}} {{lt 1 2}} {{le 2 1}} {{gt 2 1}} {{ge 1 2}} {{not 0}} {{not (print "
                   "\"\")}} {{1 | lt 0}}",
                   "true true false true false true true true", nullptr},
                  {"{{eq 1 \"a\"}}", "", "error calling eq: incompatible types for comparison"},
                  {"{{eq (print 1) 1}}", "", "error calling eq: incompatible types for comparison"},
                  {"{{lt .Ints (print 1)}}", "", "error calling lt: invalid type for comparison"},
              });
}

// A field's place is remembered by the layout of the record it was found
// in, for one execution: records of another layout, in the same run or a
// later one (whose layout may even take the same address), find theirs.
TEST(Exec, FieldPlacesFollowEachRecordsLayout) {
  auto t = Template::Parse("content", "{{range .}}{{.Name}}{{.N}} {{end}}");
  ASSERT_TRUE(t.ok());
  auto records = [](std::vector<std::string> names, std::vector<Value> values) {
    auto layout = std::make_shared<RecordLayout>();
    layout->type_name = "R";
    layout->names = std::move(names);
    layout->shown.assign(layout->names.size(), Shown::kAlways);
    std::vector<Value> list;
    for (int i = 0; i < 3; ++i) list.push_back(Value::Record(layout, values));
    return Value::List(std::move(list));
  };
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    std::string out;
    if (run % 2 == 0) {
      ASSERT_FALSE(t->Execute(records({"Name", "N"}, {Value::String("a"), Value::Int(1)}), &out));
      EXPECT_EQ(out, "a1 a1 a1 ");
    } else {
      ASSERT_FALSE(t->Execute(
          records({"X", "N", "Name"}, {Value::Int(0), Value::Int(2), Value::String("b")}), &out));
      EXPECT_EQ(out, "b2 b2 b2 ");
    }
  }
}

// Records of more layouts than the executor numbers for its hints, their
// fields in places that differ from one layout to the next: every field
// is still found by name.
TEST(Exec, FieldsOfManyLayouts) {
  auto t = Template::Parse("content", "{{range .}}{{.N}}{{end}}");
  ASSERT_TRUE(t.ok());
  std::vector<Value> list;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::pair<std::string, Value>> fields;
    for (int k = 0; k < i % 7; ++k) fields.emplace_back(fmt::format("F{}", k), Value::Int(k));
    fields.emplace_back("N", Value::Int(i));
    list.push_back(Value::Record(fmt::format("R{}", i), std::move(fields)));
    want += std::to_string(i);
  }
  std::string out;
  ASSERT_FALSE(t->Execute(Value::List(std::move(list)), &out));
  EXPECT_EQ(out, want);
}

// The limits count as they always have: a text that needs N steps runs
// with a budget of N and stops with one less; the output, held back in
// pieces while it is made, is all in *out when a limit stops the text.
TEST(Exec, LimitsAndOutputOnFailure) {
  struct Limit {
    const char* text;
    uint64_t steps;     // the budget the text needs
    size_t max_output;  // a bound the text exceeds
    size_t output_used;
    const char* partial;  // *out after the failure, beyond "pre:"
    const char* message;
  };
  const Limit limits[] = {
      {"{{range 3}}{{.}}{{end}}", 11, 1, 0, "01", "output exceeds 1 bytes"},
      {"{{range .Strs}}{{.}}-{{end}}", 10, 3, 1, "x-y",
       "output exceeds 3 bytes, counting the 1 bytes of the texts before this one"},
      {"{{$k := 0}}{{range $i, $s := .Strs}}{{if and $s (eq $k 0)}}{{$s}}{{end}}{{$k = 1}}{{end}}",
       18, 0, 0, "x", "output exceeds 0 bytes"},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.text);
    auto t = Template::Parse("content", l.text);
    ASSERT_TRUE(t.ok());
    std::string out;
    ExecLimits budget;
    budget.max_steps = l.steps;
    EXPECT_FALSE(t->Execute(data(), &out, nullptr, budget));
    budget.max_steps = l.steps - 1;
    Error err = t->Execute(data(), &out, nullptr, budget);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(fmt::format("execution stopped after {} steps", l.steps - 1)),
              std::string::npos)
        << err.message();

    ExecLimits bound;
    bound.max_output = l.max_output;
    bound.output_used = l.output_used;
    out = "pre:";
    err = t->Execute(data(), &out, nullptr, bound);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(l.message), std::string::npos) << err.message();
    EXPECT_EQ(out, std::string("pre:") + l.partial);
  }

  // A failure of the text itself, after output small and larger than
  // what is held back.
  auto t = Template::Parse("content",
                           "abc{{range .Ints}}{{.}}{{end}}{{printf \"%20000d\" 1}}{{.Node.Nope}}");
  ASSERT_TRUE(t.ok());
  std::string out = "pre:";
  ASSERT_TRUE(t->Execute(data(), &out));
  EXPECT_EQ(out, "pre:abc123" + std::string(19999, ' ') + "1");
}

}  // namespace
}  // namespace talvex::templating::text
