// The function table and the functions that node files need beyond the
// classic set: join, hostlist, ptr, lower, upper, default.

#include "templating/text/funcs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "templating/text/template.h"

namespace talvex::templating::text {
namespace {

Value str(const char* s) { return Value::String(s); }

// The one value that the cases run against. Its entries cover inputs the functions must tell
// apart: Names is out of order and holds cn01 twice, so hostlist has to sort it and drop the
// repeat to give cn[01-02,04],gpu1, while Nil, Zero, ZeroF, F, Empty and EmptyMap are different
// kinds of empty value for default. Changing an entry can change the texts expected in the table
// below.
Value data() {
  Value node = Value::Record("templating.NodeInfo", {{"Hostname", str("node7")},
                                                     {"OldHostname", str("")},
                                                     {"IP", str("10.1.0.5")}});
  // Map holds gpu and nothing else, so .Map.missing looks up an absent key, which join and default
  // are expected to treat as empty.
  return Value::Record(
      "Data", {{"Node", node},
               {"Aliases", Value::List({str("n7"), str("gpu7")})},
               {"Names", Value::List({str("cn02"), str("cn01"), str("gpu1"), str("cn04"), str("cn01")})},
               {"Ints", Value::List({Value::Int(1), Value::Int(2), Value::Int(3)})},
               {"Mixed", Value::List({str("x"), Value::Int(1), Value::Float(1.5), Value::Bool(true), Value()})},
               {"Empty", Value::List({})},
               {"EmptyMap", Value::Map({})},
               {"Map", Value::Map({{"gpu", str("a100")}})},
               {"Nil", Value()},
               {"Zero", Value::Int(0)},
               {"ZeroF", Value::Float(0)},
               {"F", Value::Bool(false)},
               {"T", Value::Bool(true)}});
}

// Runs text against data(): its output, or its failure's message.
std::string run(const std::string& text, bool* ok) {
  // Parsing and executing can each fail. Both messages come back through the return value, so a
  // case need not say which stage refuses its text.
  auto t = Template::Parse("content", text);
  *ok = t.ok();
  if (!t.ok()) return t.error().message();
  std::string out;
  // The Error tests true when there is one. Output written before the failure is dropped, and the
  // caller gets the message alone.
  if (Error e = t->Execute(data(), &out)) {
    *ok = false;
    return e.message();
  }
  return out;
}

// One template text and what it must give. With err set a partial match is enough, because the
// full message begins with the template's name and a position; without it the output must match
// byte for byte.
struct Case {
  const char* text;
  const char* want;  // the output, or with err a part of the message
  bool err = false;
};

// The texts pass through two layers of escapes: \\x00 in a case reaches the lexer as a backslash
// and x00, and the template's own string syntax makes it a NUL byte. For ptr, an IPv6 address is
// written out as 32 hexadecimal digits in reverse, so ::1 gives a 1 followed by 31 zeros.
TEST(Funcs, NodeFileFunctions) {
  const std::vector<Case> cases = {
      // join: texts as they are, other values as print shows them.
      {"{{join .Aliases \",\"}}", "n7,gpu7"},
      {"{{join .Ints \" \"}}", "1 2 3"},
      {"{{join .Mixed \", \"}}", "x, 1, 1.5, true, <nil>"},
      {"[{{join .Empty \",\"}}] [{{join .Nil \",\"}}] [{{join .Map.missing \",\"}}]", "[] [] []"},
      {"{{join .Aliases \"\"}}", "n7gpu7"},
      {"{{join \"ab\" \",\"}}", "error calling join: can't join item of type string", true},
      {"{{join .Map \",\"}}", "error calling join: can't join item of type map[string]interface {}", true},
      {"{{join .Aliases 1}}", "error calling join: wrong type for separator; expected string; got int", true},
      // A pipeline supplies the last argument, here the separator's place.
      {"{{\" \" | join .Aliases}}", "n7 gpu7"},
      {"{{.Aliases | join \" \"}}", "error calling join: can't join item of type string", true},
      {"{{join .Aliases}}", "wrong number of args for join: want 2 got 1", true},
      // hostlist: the names as a set, compressed in name order.
      {"{{hostlist .Names}}", "cn[01-02,04],gpu1"},
      {"[{{hostlist .Empty}}] [{{hostlist .Nil}}]", "[] []"},
      {"{{hostlist .Ints}}", "error calling hostlist: host name of type int; expected string", true},
      {"{{hostlist \"cn02,cn01 gpu1,,\"}}", "cn[01-02],gpu1"},
      {"{{hostlist .Map}}", "error calling hostlist: can't compress item of type map[string]interface {}", true},

      // ptr: the reverse-lookup name, without the final dot.
      {"{{ptr .Node.IP}} {{.Node.IP | ptr}}", "5.0.1.10.in-addr.arpa 5.0.1.10.in-addr.arpa"},
      {"{{ptr \"0.0.0.0\"}} {{ptr \"255.255.255.255\"}}", "0.0.0.0.in-addr.arpa 255.255.255.255.in-addr.arpa"},
      {"{{ptr \"2001:db8::567:89ab\"}}",
       "b.a.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
      {"{{ptr \"::1\"}}", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa"},
      {"{{ptr \"FE80::A\"}}", "a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.e.f.ip6.arpa"},
      {"{{ptr \"10.1.0\"}}", "error calling ptr: invalid IP address \"10.1.0\"", true},
      {"{{ptr \"10.1.0.256\"}}", "error calling ptr: invalid IP address \"10.1.0.256\"", true},
      {"{{ptr \"010.1.0.5\"}}", "error calling ptr: invalid IP address \"010.1.0.5\"", true},
      {"{{ptr \" 10.1.0.5\"}}", "error calling ptr: invalid IP address \" 10.1.0.5\"", true},
      {"{{ptr \"10.1.0.5/16\"}}", "error calling ptr: invalid IP address \"10.1.0.5/16\"", true},
      {"{{ptr \"10.1.0.5\\x00\"}}", "error calling ptr: invalid IP address \"10.1.0.5\\x00\"", true},
      {"{{ptr \"2001:db8::g\"}}", "error calling ptr: invalid IP address \"2001:db8::g\"", true},
      {"{{ptr \"fe80::1%eth0\"}}", "error calling ptr: invalid IP address \"fe80::1%eth0\"", true},
      {"{{ptr \"\"}}", "error calling ptr: invalid IP address \"\"", true},
      {"{{ptr \"node7\"}}", "error calling ptr: invalid IP address \"node7\"", true},
      {"{{ptr 10}}", "error calling ptr: wrong type for value; expected string; got int", true},
      {"{{ptr}}", "wrong number of args for ptr: want 1 got 0", true},

      // lower and upper: ASCII letters only.
      {"{{lower \"Node7.Cluster.LOCAL\"}} {{upper \"node7-a_b.local\"}}", "node7.cluster.local NODE7-A_B.LOCAL"},
      {"{{upper \"straße é@[`{\"}} {{lower \"ÉTÉ Z\"}}", "STRAßE é@[`{ ÉtÉ z"},
      {"{{.Node.Hostname | upper}}", "NODE7"},
      {"{{lower 1}}", "error calling lower: wrong type for value; expected string; got int", true},
      {"{{.Nil | upper}}", "error calling upper: wrong type for value; expected string; got <nil>", true},
      {"{{upper \"a\" \"b\"}}", "wrong number of args for upper: want 1 got 2", true},

      // default: the fallback for every kind of empty value.
      {"{{default \"n/a\" \"\"}} {{default \"n/a\" .Zero}} {{default \"n/a\" .ZeroF}} {{default \"n/a\" .F}}",
       "n/a n/a n/a n/a"},
      {"{{default \"n/a\" .Nil}} {{default \"n/a\" .Empty}} {{default \"n/a\" .EmptyMap}} "
       "{{default \"n/a\" .Map.missing}}",
       "n/a n/a n/a n/a"},
      {"{{default \"n/a\" \"x\"}} {{default \"n/a\" 7}} {{default \"n/a\" .T}} {{default \"n/a\" .Aliases}} "
       "{{default \"n/a\" .Map}} {{default 0 .Map.gpu}}",
       "x 7 true [n7 gpu7] map[gpu:a100] a100"},
      {"{{default \"n/a\" .Node}}", "{node7  10.1.0.5}"},  // a record is never empty
      {"{{.Node.OldHostname | default \"n/a\"}} {{.Node.Hostname | default \"n/a\"}}", "n/a node7"},
      {"{{default 8 .Zero | printf \"%03d\"}}", "008"},  // the fallback keeps its kind
      {"{{default \"n/a\"}}", "wrong number of args for default: want 2 got 1", true},
  };
  // The checks in this loop are EXPECT and not ASSERT, so one failing case does not hide the
  // results of those after it.
  for (const Case& c : cases) {
    // All cases share the same check lines, so a failure is told apart only by the template text
    // added here.
    SCOPED_TRACE(c.text);
    // Needs no initial value: run assigns it right after parsing, before any of its returns.
    bool ok;
    const std::string got = run(c.text, &ok);
    if (c.err) {
      EXPECT_FALSE(ok) << got;
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    } else {
      EXPECT_TRUE(ok) << got;
      EXPECT_EQ(got, c.want);
    }
  }
}

// Pins a whole message, where the table above looks for a part. Positions count from 1: two blanks
// and the two bytes of the delimiter precede ptr on the second line, which gives 2:5, the place of
// the function's name and not of its argument.
TEST(Funcs, NewFunctionsFailWhereTheyAreCalled) {
  bool ok;
  EXPECT_EQ(run("a\n  {{ptr .Node.Hostname}}", &ok),
            "template: content:2:5: executing \"content\" at <ptr .Node.Hostname>: error calling ptr: "
            "invalid IP address \"node7\"");
}

// Walks the table itself, so a new entry is checked against LookupBuiltin and the parser without a
// change here.
TEST(Funcs, TableAndParserAgree) {
  std::set<std::string_view> names;
  for (const Builtin& b : Builtins()) {
    SCOPED_TRACE(std::string(b.name));
    EXPECT_TRUE(names.insert(b.name).second) << "listed twice";
    // Compares addresses: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(LookupBuiltin(b.name), &b);
    // The value -1 stands for no limit and has to be let through first, as it is below every valid
    // min_args.
    EXPECT_TRUE(b.max_args == -1 || b.max_args >= b.min_args);
    // A function is either called with values or evaluates its arguments
    // itself, never both nor neither.
    EXPECT_EQ(b.fn != nullptr, b.evaluation == Builtin::Evaluation::kValues);
    // Every entry is reachable from a text; a name is resolved when the
    // text is parsed, so a body that never runs is enough.
    auto t = Template::Parse("content", "{{if false}}{{" + std::string(b.name) + "}}{{end}}");
    // The call has no arguments, even for entries that require some. Parsing accepts that because
    // the count is checked when a call is executed.
    EXPECT_TRUE(t.ok()) << t.error().message();
  }
  // Near misses of real names: another case, an extra letter, or a suffix. The lexer takes range_
  // as one word, which is then an identifier and not the keyword range.
  for (const char* unknown : {"Hostlist", "Join", "joins", "Default", "PTR", "range_", "printf2"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(LookupBuiltin(unknown), nullptr);
    auto t = Template::Parse("content", std::string("{{if false}}{{") + unknown + " 1}}{{end}}");
    // Must be ASSERT, since the next check reads the error, which exists only if parsing failed.
    ASSERT_FALSE(t.ok());
    // The text before the name is 12 bytes of {{if false}} and 2 of the next delimiter, so the
    // name starts at column 15.
    EXPECT_EQ(t.error().message(),
              std::string("template: content:1:15: function \"") + unknown + "\" not defined");
  }
}

}  // namespace
}  // namespace talvex::templating::text
