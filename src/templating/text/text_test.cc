/*
 * Runs small templates through Template::Parse and Execute and checks either the whole output or
 * the error message together with its line and column. Most checks are rows of Case: runCases
 * parses each row under the name "content", executes it against a data record built by testData or
 * callData, and compares what comes back. A row shares the const data with the others but has its
 * own output, error and position. The tests after the tables cover what a row cannot hold:
 * generated texts, limits on nesting, steps and output, a large text, repeated execution and
 * PositionAt itself.
 */
#include "templating/text/template.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace talvex::templating::text {
namespace {

Value str(const char* s) { return Value::String(s); }

// The render context as the tool builds it, plus a few values of the other
// kinds for the functions to work on.
Value testData() {
  Value node = Value::Record("templating.NodeInfo", {{"Hostname", str("node7")},
                                                     {"OldHostname", str("")},
                                                     {"Domain", str("cluster.local")},
                                                     {"IP", str("10.0.0.7")}});
  // TimeZone is empty and last, so a printed cluster ends in "root@head }" with a blank before the
  // brace. The row for {{$}} depends on that.
  Value cluster = Value::Record("templating.ClusterInfo", {{"Name", str("default")},
                                                           {"Domain", str("cluster.local")},
                                                           {"AdminEmail", str("root@head")},
                                                           {"TimeZone", str("")}});
  // The keys go in as b, a, nested, while the rows expect a first, both when the map is printed
  // and when it is ranged over. The order comes from the sorted map, not from the insertions.
  std::map<std::string, Value, std::less<>> map;
  map["b"] = Value::Int(2);
  map["a"] = Value::Int(1);
  // A map inside the map gives .Map.nested.k and index .Map "nested" "k" two levels to walk.
  map["nested"] = Value::Map({{"k", str("v")}});
  // The row for {{$}} prints this whole record, so a field added, removed or moved here changes
  // its expected text. Nil shows there as <nil>, whereas {{.Nil}} alone gives <no value>. The type
  // name Data is expected in the message for {{.node.hostname}}.
  return Value::Record(
      "Data", {{"Node", node},
               {"Cluster", cluster},
               {"Ints", Value::List({Value::Int(1), Value::Int(2), Value::Int(3)})},
               {"Strs", Value::List({str("x"), str("y")})},
               {"Empty", Value::List({})},
               {"Map", Value::Map(map)},
               {"Nil", Value()},
               {"F", Value::Float(1.5)},
               {"Zero", Value::Int(0)},
               {"T", Value::Bool(true)},
               {"Html", str("<a href=\"x\">&'</a>")}});
}

// One row of a table: a template and the one result expected of it, success with want or failure
// with err, line and column. The pointers own nothing, so whatever they point to must live until
// runCases returns; string literals do, and so does a local string that is left unchanged.
struct Case {
  // Read as a C string, so a row cannot hold a template with a NUL byte in it.
  const char* text;
  // Compared with the whole output, so it must not be null in a row that expects success. Rows
  // that expect failure leave it null and it is not read.
  const char* want;       // the output, when err is null
  // Decides which kind of row this is. It is searched for inside the message, so a row may give
  // the full text from "template: content:" on or just the telling part of it.
  const char* err;        // a part of the message, or null for success
  // Counted from 1, so the default of 0 matches no real place and a failure row that forgets it
  // does not pass.
  int line = 0;           // where the failure is, when err is given
  // Counted from 1 in characters, not bytes. In "中文{{ .Node.Hostname }" the lone brace is the 21st
  // character but the 25th byte, since each of the two leading characters takes three bytes, and
  // the row expects 21.
  int column = 0;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its rows may define templates that call themselves: "r" with "abc" prints abc,
// calls itself with slice . 1, prints bc and then c, and stops at the empty string because if
// takes that as false, which gives "abcbcc".
const std::vector<Case>& cases() {
  static const std::vector<Case> cases = {
      // Text and simple actions.
      {"", "", nullptr},
      {"plain text\n  with lines\n", "plain text\n  with lines\n", nullptr},
      {"{ } }} {x", "{ } }} {x", nullptr},
      {"{{.Node.Hostname}}", "node7", nullptr},
      {"{{ .Node.Hostname }}.{{\t.Node.Domain\n}}", "node7.cluster.local", nullptr},
      {"[{{.Node.OldHostname}}]", "[]", nullptr},
      {"{{.Node}}", "{node7  cluster.local 10.0.0.7}", nullptr},
      {"{{$主机 := .Node.Hostname}}{{$主机}} {{.Map.a}}", "node7 1", nullptr},  // names in any script
      {"{{.Ints}} {{.Strs}} {{.Map}}", "[1 2 3] [x y] map[a:1 b:2 nested:map[k:v]]", nullptr},
      {"{{.Map.a}} {{.Map.nested.k}} {{.Map.missing}} {{.Map.missing.deeper}}", "1 v <no value> <no value>", nullptr},
      {"{{.Nil}}", "<no value>", nullptr},
      {"{{.Html}}", "<a href=\"x\">&'</a>", nullptr},  // nothing is escaped
      {"{{$}}",
       "{{node7  cluster.local 10.0.0.7} {default cluster.local root@head } [1 2 3] [x y] [] "
       "map[a:1 b:2 nested:map[k:v]] <nil> 1.5 0 true <a href=\"x\">&'</a>}",
       nullptr},
      // Literals.
      {"{{\"a\\tb\\x41\\u00e9\\\"\"}}", "a\tbAé\"", nullptr},
      {"{{`raw \\n {{`}}", "raw \\n {{", nullptr},
      {"{{1}} {{-2}} {{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}}", "1 -2 31 15 15 5 1000", nullptr},
      {"{{1.5}} {{1e3}} {{.5}} {{1e6}} {{0x1p-2}} {{1234567.0}}", "1.5 1000 0.5 1e+06 0.25 1.234567e+06", nullptr},
      {"{{'a'}} {{'\\n'}} {{'é'}}", "97 10 233", nullptr},
      {"{{true}} {{false}}", "true false", nullptr},
      {"{{print nil}}", "<nil>", nullptr},
      // Comments and trimming.
      {"a{{/* comment */}}b", "ab", nullptr},
      {"a  {{- /* comment */ -}}  \n b", "ab", nullptr},
      {"x  \n {{- .Node.Hostname -}} \n\t y", "xnode7y", nullptr},
      {"x {{- 3}}", "x3", nullptr},
      {"{{-3}}", "-3", nullptr},
      {"{{3 -}} y", "3y", nullptr},
      // if / else / else if / with.
      {"{{if .Node.Hostname}}yes{{end}}", "yes", nullptr},
      {"{{if .Node.OldHostname}}true{{end}}", "", nullptr},
      {"{{if .Node.OldHostname}}a{{else}}b{{end}}", "b", nullptr},
      {"{{if .Zero}}a{{else if .Empty}}b{{else if .T}}c{{else}}d{{end}}", "c", nullptr},
      {"{{if 0}}a{{else if 0.0}}b{{else if \"\"}}c{{else if .Nil}}d{{else}}e{{end}}", "e", nullptr},
      {"{{if .Node}}record is true{{end}}", "record is true", nullptr},
      {"{{with .Node}}{{.Hostname}}@{{$.Cluster.Name}}{{end}}", "node7@default", nullptr},
      {"{{with .Node.OldHostname}}{{.}}{{else}}none{{end}}", "none", nullptr},
      {"{{with .Zero}}a{{else with .Node.IP}}{{.}}{{end}}", "10.0.0.7", nullptr},
      // range.
      {"{{range .Ints}}<{{.}}>{{end}}", "<1><2><3>", nullptr},
      {"{{range $i, $e := .Strs}}{{$i}}={{$e}} {{end}}", "0=x 1=y ", nullptr},
      {"{{range $k, $v := .Map}}{{$k}}:{{$v}};{{end}}", "a:1;b:2;nested:map[k:v];", nullptr},
      {"{{range .Empty}}x{{else}}empty{{end}}", "empty", nullptr},
      {"{{range 3}}{{.}}{{end}}", "012", nullptr},
      {"{{range .Ints}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "1", nullptr},
      // Variables.
      {"{{$x := .Node.Hostname}}{{$x}}-{{$x = \"b\"}}{{$x}}", "node7-b", nullptr},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{$y := 3}}{{end}}{{$x}}", "2", nullptr},
      {"{{$.Node.IP}}", "10.0.0.7", nullptr},
      {"{{$n := .Node}}{{$n.Domain}}", "cluster.local", nullptr},
      // Pipelines and parentheses.
      {"{{.Node.Hostname | printf \"%s-%s\" \"x\"}}", "x-node7", nullptr},
      {"{{\"a\" | print \"b\" | print \"c\"}}", "cba", nullptr},
      {"{{(index .Ints 1)}} {{(.Node).Hostname}} {{len (print .Node.Hostname \"xx\")}}", "2 node7 7", nullptr},
      // define / template / block.
      {"{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .Node.IP}}{{template \"t\"}}", "[10.0.0.7][<no value>]", nullptr},
      {"{{block \"b\" .Node}}{{.Hostname}}{{end}}", "node7", nullptr},
      {"{{define \"r\"}}{{if .}}{{.}}{{template \"r\" slice . 1}}{{end}}{{end}}{{template \"r\" \"abc\"}}",
       "abcbcc", nullptr},
      // Functions.
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 3}} {{or 0 \"\"}} {{not 0}} {{not .T}}", "0 2 3  true false", nullptr},
      {"{{and false .NoSuchField}} {{or true .NoSuchField}}", "false true", nullptr},  // lazy
      {"{{eq 1 1}} {{eq 1 2 3 1}} {{eq \"a\" \"b\"}} {{eq .Nil nil}} {{eq .Nil 1}} {{ne 1 2}}",
       "true true false true false true", nullptr},
      {"{{lt 1 2}} {{le 2 2}} {{gt 1.5 2.5}} {{ge \"b\" \"a\"}}", "true true false true", nullptr},
      {"{{len .Ints}} {{len .Map}} {{len \"héllo\"}}", "3 3 6", nullptr},
      {"{{index .Ints 2}} {{index .Map \"b\"}} {{index .Map \"zz\"}} {{index \"abc\" 1}} {{index .Map \"nested\" \"k\"}}",
       "3 2 <no value> 98 v", nullptr},
      {"{{slice \"abcdef\" 1 3}} {{slice .Ints 1}} {{slice .Ints}} {{slice .Ints 0 1 2}}", "bc [2 3] [1 2 3] [1]", nullptr},
      {"{{print 1 2 \"a\" 3 \"b\" \"c\"}}|{{println 1 \"a\"}}|", "1 2a3bc|1 a\n|", nullptr},
      {"{{printf \"%s|%d|%v|%q|%x|%X|%f|%t|%%|%5d|%-5s|%05.1f\" \"s\" 42 .Ints \"q\" 255 \"hi\" 1.5 true 7 \"ab\" 3.14159}}",
       "s|42|[1 2 3]|\"q\"|ff|6869|1.500000|true|%|    7|ab   |003.1", nullptr},
      {"{{printf \"%+v|%v|%T|%c|%o|%#x|%e|%g|%.2s|%*d\" .Node .Nil .F 65 8 255 1234.5 0.0001 \"héllo\" 3 7}}",
       "{Hostname:node7 OldHostname: Domain:cluster.local IP:10.0.0.7}|<nil>|float64|A|10|0xff|1.234500e+03|0.0001|hé|  7",
       nullptr},
      {"{{printf \"%d %s\" \"x\"}}|{{printf \"%d\" 1 2}}|{{printf \"%z\" 1}}|{{printf \"%\"}}",
       "%!d(string=x) %!s(MISSING)|1%!(EXTRA int=2)|%!z(int=1)|%!(NOVERB)", nullptr},
      {"{{printf \"%[2]d %[1]s %d|%[2]*[3]d|\" \"a\" 5 12}}{{printf \"%[3]*.[2]*[1]f|%[1]v\" 3.14159 2 8}}",
       "5 a 5|   12|    3.14|3.14159", nullptr},
      {"{{printf \"%[1]d\" 1 2}}|{{printf \"%[3]d %[0]d %[x]d %[1]2d %[1].2d %[]d %[d\" 1 2}}",
       "1|%!d(BADINDEX) %!d(BADINDEX) %!d(BADINDEX) %!d(BADINDEX) %!d(BADINDEX) %!d(BADINDEX) %!d(BADINDEX)", nullptr},
      // %q keeps printable characters, %+q keeps only ASCII, %#q prefers a raw string.
      {"{{printf \"%q|%+q|%+10q|%+.1q\" \"节\" \"节\" \"é\" \"节日\"}}",
       "\"节\"|\"\\u8282\"|  \"\\u00e9\"|\"\\u8282\"", nullptr},
      {"{{printf \"%+q|%+q|%q\" \"a\\U0001F600\\x01\\t\\\"\\\\\" \"\\xff\\uFFFD\" \"\\xff\"}}",
       "\"a\\U0001f600\\x01\\t\\\"\\\\\"|\"\\xff\\ufffd\"|\"\\xff\"", nullptr},
      {"{{printf \"%q %+q %+q %+q %+q %+q %#q\" 33410 33410 128512 10 39 -1 97}}",
       "'节' '\\u8282' '\\U0001f600' '\\n' '\\'' '\\ufffd' 'a'", nullptr},
      {"{{printf \"%#q|%#q|%#q|%#+q|%#q|%+q\" \"a\\\\b\" \"a`b\" \"a\\nb\" \"节\" \"\\uFEFF\" .Strs}}",
       "`a\\b`|\"a`b\"|\"a\\nb\"|`节`|\"\\ufeff\"|[\"x\" \"y\"]", nullptr},
      {"{{html .Html}}|{{html 1 nil}}", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;|1&lt;no value&gt;", nullptr},
      {"{{js \"a'b\\\"c<d>&=\\n\\\\\"}}", "a\\'b\\\"c\\u003Cd\\u003E\\u0026\\u003D\\u000A\\\\", nullptr},
      {"{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9", nullptr},

      // Parse failures.
      {"ab\n{{ .Node.Hostname", nullptr, "template: content:2:1: unclosed action", 2, 1},
      {"x\n\n  {{ .Node.Hostname }\n", nullptr, "template: content:3:21: unexpected \"}\" in operand", 3, 21},
      {"{{foo 1}}", nullptr, "template: content:1:3: function \"foo\" not defined", 1, 3},
      {"{{if .T}}yes", nullptr, "template: content:1:13: unexpected EOF", 1, 13},
      {"{{range .Ints}}\n{{end", nullptr, "unclosed action", 2, 1},
      {"{{if .T}}\nyes\n", nullptr, "template: content:2:4: unexpected EOF: {{if}} at content:1:3 is not closed", 2, 4},
      {"{{end}}", nullptr, "template: content:1:3: unexpected {{end}}", 1, 3},
      {"{{else}}", nullptr, "unexpected {{else}}", 1, 3},
      {"{{if}}{{end}}", nullptr, "missing value for if", 1, 5},
      {"{{}}", nullptr, "missing value for command", 1, 3},
      {"{{$x}}", nullptr, "undefined variable \"$x\"", 1, 3},
      {"{{$x = 1}}", nullptr, "undefined variable \"$x\"", 1, 3},
      {"{{if true}}{{$x := 1}}{{end}}{{$x}}", nullptr, "undefined variable \"$x\"", 1, 32},
      {"{{break}}", nullptr, "{{break}} outside {{range}}", 1, 3},
      {"{{/* open", nullptr, "unclosed comment", 1, 1},
      {"{{/* c */ x}}", nullptr, "comment ends before closing delimiter", 1, 1},
      {"{{\"abc}}", nullptr, "unterminated quoted string", 1, 3},
      {"{{`abc}}", nullptr, "unterminated raw quoted string", 1, 3},
      {"{{'ab'}}", nullptr, "malformed character constant", 1, 3},
      {"{{\"\\q\"}}", nullptr, "invalid quoted string", 1, 3},
      {"{{3x}}", nullptr, "bad number syntax: \"3x\"", 1, 3},
      {"{{(1}}", nullptr, "unclosed left paren", 1, 5},
      {"{{1)}}", nullptr, "unexpected right paren", 1, 4},
      {"{{.A | 3}}", nullptr, "non executable command in pipeline stage 2", 1, 8},
      {"{{.A |}}", nullptr, "missing command after |", 1, 6},
      {"{{\"a\".B}}", nullptr, "unexpected . after term \"\\\"a\\\"\"", 1, 6},
      {"{{range $a, $b, $c := .}}{{end}}", nullptr, "too many declarations in range", 1, 13},
      {"{{range $a, 1}}{{end}}", nullptr, "range can only initialize variables", 1, 9},
      {"{{$a, $b := 1}}", nullptr, "too many declarations in command", 1, 3},
      {"{{template .X}}", nullptr, "unexpected \".X\" in template clause", 1, 12},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}", nullptr, "multiple definition of template \"a\"", 1, 32},
      {"{{define \"b\"}}over{{end}}{{block \"b\" .}}default{{end}}", nullptr, "multiple definition of template \"b\"", 1, 34},
      {"{{if 1}}{{else}}{{else}}{{end}}", nullptr, "expected end; found {{else}}", 1, 19},
      {"{{block \"b\" .}}x{{else}}y{{end}}", nullptr, "unexpected {{else}} in block clause", 1, 19},
      {"{{define \"d\"}}x{{else}}y{{end}}", nullptr, "unexpected {{else}} in define clause", 1, 18},
      {"{{block \"b\"}}x{{end}}", nullptr, "missing value for block clause", 1, 12},
      {"{{block \"b\" .}}\n{{if 1}}", nullptr, "unexpected EOF: {{if}} at content:2:3 is not closed", 2, 9},
      {"{{ # }}", nullptr, "unexpected \"#\" in command", 1, 4},
      {"{{ \x01 }}", nullptr, "unrecognized character in action: U+0001", 1, 4},
      {"{{.A~}}", nullptr, "bad character U+007E '~'", 1, 5},
      {"中文{{ .Node.Hostname }", nullptr, "unexpected \"}\" in operand", 1, 21},  // columns count characters
      // Blanks and punctuation of a Chinese input method are not letters.
      {"a\n{{ .Node.Hostname\u3000}}", nullptr, "template: content:2:18: bad character U+3000 '\u3000'", 2, 18},
      {"{{ .Node.Hostname \uFF5C print }}", nullptr, "unrecognized character in action: U+FF5C '\uFF5C'", 1, 19},
      {"{{\u3000.Node.Hostname }}", nullptr, "unrecognized character in action: U+3000 '\u3000'", 1, 3},
      {"{{ print 1\uFF0C2 }}", nullptr, "unrecognized character in action: U+FF0C '\uFF0C'", 1, 11},
      {"{{ .Map\u3002a }}", nullptr, "bad character U+3002 '\u3002'", 1, 8},
      {"{{ \xff }}", nullptr, "unrecognized character in action: U+FFFD", 1, 4},
      // Execution failures.
      {"a\n{{.Node.Hostnme}}", nullptr,
       "template: content:2:8: executing \"content\" at <.Node.Hostnme>: can't evaluate field Hostnme "
       "in type templating.NodeInfo",
       2, 8},
      {"{{.node.hostname}}", nullptr, "can't evaluate field node in type Data", 1, 3},
      {"{{.Node.Hostname.Len}}", nullptr, "can't evaluate field Len in type string", 1, 17},
      {"{{not}}", nullptr, "at <not>: wrong number of args for not: want 1 got 0", 1, 3},
      {"{{eq 1 2 | not 3}}", nullptr, "wrong number of args for not: want 1 got 2", 1, 12},
      {"{{and}}", nullptr, "wrong number of args for and: want at least 1 got 0", 1, 3},
      {"{{index .Ints 5}}", nullptr, "error calling index: index out of range: 5", 1, 3},
      {"{{index .Node 1}}", nullptr, "can't index item of type templating.NodeInfo", 1, 3},
      {"{{slice .Ints 2 1}}", nullptr, "invalid slice index: 2 > 1", 1, 3},
      {"{{len 3}}", nullptr, "len of type int", 1, 3},
      {"{{eq 1 \"a\"}}", nullptr, "incompatible types for comparison", 1, 3},
      {"{{eq .Ints .Ints}}", nullptr, "non-comparable type", 1, 3},
      {"{{lt true false}}", nullptr, "invalid type for comparison", 1, 3},
      {"{{printf 1}}", nullptr, "wrong type for value; expected string; got int", 1, 3},
      {"{{nil}}", nullptr, "nil is not a command", 1, 3},
      {"{{1 2}}", nullptr, "can't give argument to non-function 1", 1, 3},
      {"{{.Node.Hostname 1}}", nullptr, "Hostname has arguments but cannot be invoked as function", 1, 8},
      {"{{template \"none\"}}", nullptr, "template \"none\" not defined", 1, 3},
      {"{{range .Node}}{{end}}", nullptr, "range can't iterate over {node7", 1, 3},
      {"{{range $i, $e := 3}}{{end}}", nullptr, "can't use 3 to iterate over more than one variable", 1, 3},
      {"{{define \"loop\"}}{{template \"loop\"}}{{end}}{{template \"loop\"}}", nullptr,
       "executing \"loop\" at <template \"loop\">: exceeded maximum template depth (1000", 1, 20},
  };
  return cases;
}

// Checks each row on its own. Parse and Execute failures end up in the same err and where, so a
// row does not state which of the two steps should fail; moving a check from execution to parsing
// would go unnoticed here as long as message and place stay the same.
void runCases(const Value& data, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the template text to each failure reported in this pass of the loop. Without it a
    // failed comparison would not tell which row it belongs to.
    SCOPED_TRACE(c.text);
    // Declared inside the loop because it is written on failure alone; a shared one could still
    // hold the place from an earlier row.
    Position where;
    // Execute appends, so each row needs an empty string of its own to compare the whole output.
    std::string out;
    Error err;
    // The name given here is the one that the expected messages begin with, and also the one in
    // "executing "content" at". Changing it would break the failure rows.
    auto t = Template::Parse("content", c.text, &where);
    if (!t.ok()) {
      // A failed result holds no template, so execution is left out and the parse error is judged
      // by the same checks below.
      err = t.error();
    } else {
      err = t->Execute(data, &out, &where);
    }
    if (c.err == nullptr) {
      // An Error is true when it holds a failure, so this is the unexpected case: a row that
      // wanted output got a message.
      if (err) {
        ADD_FAILURE() << err.message();
        // Goes on to the next row, since the output is cut short at the failing place and
        // comparing it would just add noise.
        continue;
      }
      EXPECT_EQ(out, c.want);
      continue;
    }
    // Without an error there is no message to search and no place was written, so the remaining
    // checks are skipped after showing what the template produced instead.
    if (!err) {
      ADD_FAILURE() << "no error; output: " << out;
      continue;
    }
    EXPECT_NE(err.message().find(c.err), std::string::npos) << err.message();
    // Checked for each failing row, so rows that give just a part of the message still prove that
    // it carries the prefix with the template's name.
    EXPECT_TRUE(err.message().starts_with("template: content:")) << err.message();
    // The place handed back to the caller is checked apart from the one written in the message,
    // because a caller uses this one to point into a larger file.
    EXPECT_EQ(where.line, c.line) << err.message();
    EXPECT_EQ(where.column, c.column) << err.message();
  }
}

// The data is built once and used for the whole table. The checks in runCases do not end the test,
// so a failing row does not hide the ones after it.
TEST(TextTemplate, Cases) { runCases(testData(), cases()); }

// Data that a program hands over beside the render context: function
// values for "call", and records to compare with eq.
Value callData() {
  // The type name is a parameter so that two records can have equal fields and still differ in
  // type: eq .Node .Alias is expected to be false, while eq .Node .Same is true.
  auto node = [](const char* type, const char* host) {
    return Value::Record(type, {{"Hostname", str(host)}, {"Domain", str("cluster.local")}});
  };
  // Each call builds a new record with a new record inside it. Nested and Nested2 are therefore
  // equal by content, and eq has to compare the inner Node as well to find that out.
  auto outer = [&] {
    return Value::Record("Outer", {{"Node", node("templating.NodeInfo", "node7")}, {"N", Value::Int(1)}});
  };
  // The signature lists the parameter types, whether the last one repeats, and the result type; it
  // is shown as "func(int, int) int". The body reads args[0] and args[1] without a check, relying
  // on call to refuse a wrong number or type beforehand, which the failure rows for .Add test.
  Value add = Value::Func({{"int", "int"}, false, "int"}, [](std::span<const Value> args, Value* result, std::string*) {
    *result = Value::Int(args[0].AsInt() + args[1].AsInt());
    return true;
  });
  // With the second value true the last parameter may occur any number of times, including none.
  // Two parameter types thus mean at least one argument, as in "got 0 want at least 1", and the
  // type is shown as "func(string, ...string) string".
  Value join = Value::Func({{"string", "string"}, true, "string"},
                           [](std::span<const Value> args, Value* result, std::string*) {
                             std::string s;
                             // args[0] is the separator, so the texts start at 1. With a separator
                             // alone the loop does not run and the result is empty, which is the
                             // gap between the bars in "a-b-c||node7".
                             for (size_t i = 1; i < args.size(); ++i) {
                               // The separator goes before each text but the first: "-" with a, b,
                               // c gives a, then -b, then -c.
                               if (i > 1) s += args[0].AsString();
                               s += args[i].AsString();
                             }
                             *result = Value::String(s);
                             return true;
                           });
  // The one function here that can fail, and the one that sets the fourth value of the signature.
  Value check = Value::Func({{"string"}, false, "string", true},
                            [](std::span<const Value> args, Value* result, std::string* error) {
                              if (args[0].AsString().empty()) {
                                *error = "empty host name";
                                // Returning false makes the call fail with the text put in *error;
                                // the row for .Check "" expects it after "error calling call: ".
                                // The result is left unset on this path.
                                return false;
                              }
                              *result = args[0];
                              return true;
                            });
  // A parameter of type interface {} takes a value of any type and also nil, for which the name is
  // "<nil>". A nil passed to the int parameter of .Add is an error instead.
  Value type_of = Value::Func({{"interface {}"}, false, "string"},
                              [](std::span<const Value> args, Value* result, std::string*) {
                                *result = Value::String(std::string(args[0].TypeName()));
                                return true;
                              });
  // Reached as .Funcs.inc, so call gets its function through a record field and then a map key
  // rather than straight from a field.
  Value inc = Value::Func({{"int"}, false, "int"}, [](std::span<const Value> args, Value* result, std::string*) {
    *result = Value::Int(args[0].AsInt() + 1);
    return true;
  });
  // Same repeats Node, Other differs in the host name and Alias in the type name. Holder contains
  // a list, which cannot be compared, so eq fails even for .Holder against itself, and with .Node
  // on the other side the message still names Holder.
  return Value::Record(
      "Data", {{"Node", node("templating.NodeInfo", "node7")},
               {"Same", node("templating.NodeInfo", "node7")},
               {"Other", node("templating.NodeInfo", "node8")},
               {"Alias", node("templating.HostInfo", "node7")},
               {"Nested", outer()},
               {"Nested2", outer()},
               {"Holder", Value::Record("templating.Holder", {{"Name", str("a")}, {"Items", Value::List({})}})},
               {"Add", add},
               {"Join", join},
               {"Check", check},
               {"TypeOf", type_of},
               {"Funcs", Value::Map({{"inc", inc}})},
               {"Nil", Value()}});
}

// Records of one shared layout are records like any other; a field is
// found wherever it stands in each record's layout, whatever the record
// before it had there.
TEST(TextTemplate, RecordsOfSharedAndMixedLayouts) {
  // One layout object serves all the records made below. names and shown run in parallel with the
  // values given to Value::Record: entry 0 belongs to the text and entry 1 to the number.
  auto layout = std::make_shared<RecordLayout>();
  layout->type_name = "Made";
  layout->names = {"Name", "N"};
  layout->shown = {Shown::kAlways, Shown::kAlways};
  std::vector<Value> made;
  std::string names;
  // The rows below read items 16, 17 and 39, so there must be at least 40 records.
  for (int i = 0; i < 40; ++i) {
    made.push_back(Value::Record(layout, {str(("n" + std::to_string(i)).c_str()), Value::Int(i)}));
    // Builds the expected output in step with the records. The blank at the end is needed because
    // the template writes one after each item, the last included.
    names += "n" + std::to_string(i) + "=" + std::to_string(i) + " ";
  }
  // Name is the first field in a and the second in b, and X the reverse. Mixed alternates between
  // them, so reusing the position found in a for the next record would print 2 where b is
  // expected.
  const Value a = Value::Record("A", {{"Name", str("a")}, {"X", Value::Int(1)}});
  const Value b = Value::Record("B", {{"X", Value::Int(2)}, {"Name", str("b")}});
  // This empties made, so the rows reach the records through data from here on.
  const Value data = Value::Record("Data", {{"Made", Value::List(std::move(made))},
                                            {"Mixed", Value::List({a, b, a, b})},
                                            {"Last", b}});
  // names is not changed after this point and outlives the call, so the pointer from c_str() stays
  // valid. In the last row, and finds $a true and goes on to the assignment, which sets $a to b
  // and yields b. Then or stops at $a, which is already true, so c is never assigned and the two
  // later uses still print b.
  runCases(data, {
      {"{{range .Made}}{{.Name}}={{.N}} {{end}}", names.c_str(), nullptr},
      {"{{index .Made 39}} {{printf \"%+v\" (index .Made 17)}} {{(index .Made 16).N}}",
       "{n39 39} {Name:n17 N:17} 16", nullptr},
      {"{{range .Mixed}}{{.Name}}{{.X}} {{end}}", "a1 b2 a1 b2 ", nullptr},
      {"{{range .Mixed}}{{.Name}}{{end}}{{.Last.Y}}", nullptr, "can't evaluate field Y in type B",
       1, 40},
      // A variable and a field are used where they are, and a later
      // argument that changes the variable does not change a result taken.
      {"{{$a := \"a\"}}{{and $a ($a = \"b\")}} {{or $a ($a = \"c\")}} {{$a}} {{with $a}}{{.}}{{end}}",
       "b b b b", nullptr},
  });
}

TEST(TextTemplate, CallAndRecordComparison) {
  // A piped value becomes the last argument, so 3 | call .Add 4 adds 4 and 3. In {{.Add | call}}
  // the piped value is the function itself: no arguments are left for it, and the message names it
  // by its type because it did not come from a written operand of call.
  runCases(callData(), {
      {"{{call .Add 1 2}} {{3 | call .Add 4}} {{$f := .Add}}{{call $f 2 2}} {{call .Funcs.inc 41}}", "3 7 4 42", nullptr},
      {"{{call .Join \"-\" \"a\" \"b\" \"c\"}}|{{call .Join \"-\"}}|{{call .Check \"node7\"}}", "a-b-c||node7", nullptr},
      {"{{call .TypeOf nil}} {{call .TypeOf .Node}} {{call .TypeOf .Add}}", "<nil> templating.NodeInfo func(int, int) int",
       nullptr},
      {"{{if .Add}}t{{end}} {{printf \"%T|%v|%d\" .Add .Join .Add}}",
       "t func(int, int) int|func(string, ...string) string|%!d(func(int, int) int=func(int, int) int)", nullptr},
      {"{{eq .Node .Same}} {{eq .Node .Other}} {{ne .Node .Other}} {{eq .Node .Alias}} {{eq .Nested .Nested2}} "
       "{{eq .Node .Other .Same}} {{eq .Node nil}} {{eq .Nil .Node}}",
       "true false true false true true false false", nullptr},

      {"{{call}}", nullptr, "at <call>: wrong number of args for call: want at least 1 got 0", 1, 3},
      {"{{call .Node.Hostname 1}}", nullptr, "error calling call: non-function .Node.Hostname of type string", 1, 3},
      {"{{call .Nil}}", nullptr, "error calling call: call of nil", 1, 3},
      {"{{call .Add 1}}", nullptr, "error calling call: wrong number of args for .Add: got 1 want 2", 1, 3},
      {"{{call .Join}}", nullptr, "wrong number of args for .Join: got 0 want at least 1", 1, 3},
      {"{{.Add | call}}", nullptr, "wrong number of args for <func(int, int) int Value>: got 0 want 2", 1, 10},
      {"{{call .Add 1 \"2\"}}", nullptr, "error calling call: arg 1: value has type string; should be int", 1, 3},
      {"{{call .Add 1 2.0}}", nullptr, "arg 1: value has type float64; should be int", 1, 3},
      {"{{call .Add nil 1}}", nullptr, "arg 0: value is nil; should be of type int", 1, 3},
      {"{{call .Join \"-\" \"a\" 3}}", nullptr, "arg 2: value has type int; should be string", 1, 3},
      {"{{call .Check \"\"}}", nullptr,
       "executing \"content\" at <call .Check \"\">: error calling call: empty host name", 1, 3},
      {"x{{.Add}}", nullptr, "can't print {{.Add}} of type func(int, int) int", 1, 4},
      {"{{.Add 1 2}}", nullptr, "Add has arguments but cannot be invoked as function", 1, 3},
      {"{{eq .Holder .Holder}}", nullptr, "error calling eq: non-comparable type templating.Holder", 1, 3},
      {"{{eq .Node .Holder}}", nullptr, "error calling eq: non-comparable type templating.Holder", 1, 3},
      {"{{eq .Add .Add}}", nullptr, "non-comparable type func(int, int) int", 1, 3},
      {"{{eq .Node \"node7\"}}", nullptr, "incompatible types for comparison", 1, 3},
      {"{{lt .Node .Same}}", nullptr, "invalid type for comparison", 1, 3},
  });
}

// Pins the limit from both sides, with 100 open blocks accepted and 101 refused.
TEST(TextTemplate, NestingLimit) {
  std::string ok;
  std::string deep;
  for (int i = 0; i < 100; ++i) ok += "{{if 1}}";
  for (int i = 0; i < 100; ++i) ok += "{{end}}";
  // The blocks are never closed. The message must still be about nesting, which shows that the
  // limit is met while the blocks are being opened and not after the missing {{end}} is noticed.
  for (int i = 0; i < 101; ++i) deep += "{{with 1}}";
  EXPECT_TRUE(Template::Parse("content", ok).ok());
  auto t = Template::Parse("content", deep);
  // Ends the test if parsing succeeded, as there would be no error to read below.
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().message().find("nesting too deep"), std::string::npos) << t.error().message();

  // Parentheses nest inside a single action, without any block, and must run into a limit too. The
  // other template name shows that the prefix follows the name given to Parse.
  std::string parens = "{{" + std::string(200, '(') + "1" + std::string(200, ')') + "}}";
  auto p = Template::Parse("condition", parens);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().message().starts_with("template: condition:1:")) << p.error().message();
  EXPECT_NE(p.error().message().find("nesting too deep"), std::string::npos);

  // A long else-if chain is flat, not nested.
  std::string chain = "{{if 0}}";
  // With 5000 links the chain is far beyond the 100 levels allowed for blocks, so it parses only
  // if a link does not count as a level. One {{end}} closes all of it.
  for (int i = 0; i < 5000; ++i) chain += "{{else if 0}}";
  chain += "{{else}}last{{end}}";
  auto c = Template::Parse("content", chain);
  ASSERT_TRUE(c.ok()) << c.error().message();
  std::string out;
  // An Error that is false means success. The data can be an empty Value because the template
  // never uses its dot.
  ASSERT_FALSE(c->Execute(Value(), &out));
  EXPECT_EQ(out, "last");
}

TEST(TextTemplate, RunawayExecutionIsStopped) {
  // Each level calls the next twice: 2^40 calls unless a budget stops it.
  std::string text;
  // t0 to t39 each call the following template, which is defined later in the text. That parses,
  // since a template's name is looked up when the call is executed.
  for (int i = 0; i < 40; ++i) {
    text += "{{define \"t" + std::to_string(i) + "\"}}{{template \"t" + std::to_string(i + 1) +
            "\"}}{{template \"t" + std::to_string(i + 1) + "\"}}{{end}}";
  }
  // t40 calls nothing and ends the chain. The calls go about 40 deep, far from the depth limit of
  // 1000, so it is the number of steps that has to stop this run.
  text += "{{define \"t40\"}}x{{end}}{{template \"t0\"}}";
  auto t = Template::Parse("content", text);
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::string out;
  ExecLimits limits;
  // Small enough to keep the test quick. The number returns in the expected message, so the two
  // must be changed together.
  limits.max_steps = 100000;
  // The place is not wanted here, and a null pointer for it is allowed.
  Error err = t->Execute(Value(), &out, nullptr, limits);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("execution stopped after 100000 steps"), std::string::npos) << err.message();

  // A text that doubles itself grows until the output bound.
  auto d = Template::Parse("content", "{{$s := \"xx\"}}{{range 64}}{{$s = print $s $s}}{{end}}{{$s}}");
  ASSERT_TRUE(d.ok());
  // Back to the defaults, so that the small step budget of the first half cannot be what stops the
  // second.
  limits = ExecLimits{};
  // This is 1,048,576 bytes. $s starts with 2 bytes and doubles in each round, so it is exactly
  // this long after 19 rounds and would pass it in the 20th; all 64 rounds would need 2^65 bytes.
  limits.max_output = 1 << 20;
  // out is not cleared and may still hold text from the stopped run. That does no harm, because
  // the checks look at the message alone.
  err = d->Execute(Value(), &out, nullptr, limits);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("result is too large"), std::string::npos) << err.message();
}

TEST(TextTemplate, LargeTextRenders) {
  // About 10 MB with an action every few dozen bytes.
  std::string text;
  std::string want;
  const std::string line = "server {{ .Node.Hostname }}.{{ .Node.Domain }} {{ if .Node.IP }}ip{{ end }}\n";
  const std::string line_out = "server node7.cluster.local ip\n";
  // Both strings grow by one line per pass, so they stay in step. A line of 76 bytes gives 131,579
  // passes and renders to 30 bytes, which makes about 3.9 MB of output.
  while (text.size() < 10'000'000) {
    text += line;
    want += line_out;
  }
  auto t = Template::Parse("content", text);
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::string out;
  // Runs with the default limits, so these must leave room for a text of this size. Lowering them
  // below what it needs makes this test fail.
  ASSERT_FALSE(t->Execute(testData(), &out));
  // Compared first because a difference in length is short to report and already hints at what
  // went wrong.
  EXPECT_EQ(out.size(), want.size());
  // Written as a plain truth check so that a mismatch does not print both strings, several
  // megabytes each.
  EXPECT_TRUE(out == want);
}

TEST(TextTemplate, OutputIsAppendedAndTemplateIsReusable) {
  auto t = Template::Parse("content", "{{.}};");
  ASSERT_TRUE(t.ok());
  // Starts with text in it to show that Execute adds to what is there and does not replace it.
  std::string out = "pre:";
  ASSERT_FALSE(t->Execute(Value::Int(1), &out));
  // The same template runs again with a value of another kind, so nothing of the first run may
  // remain in it.
  ASSERT_FALSE(t->Execute(Value::String("two"), &out));
  EXPECT_EQ(out, "pre:1;two;");
  EXPECT_EQ(t->name(), "content");
}

TEST(TextTemplate, PositionAt) {
  Position p = PositionAt("ab\nc中d", 7);
  EXPECT_EQ(p.line, 2);
  EXPECT_EQ(p.column, 3);
  // The offset comes back as it was given, in bytes, even though the column counts characters.
  EXPECT_EQ(p.offset, 7u);
  p = PositionAt("abc", 0);
  EXPECT_EQ(p.line, 1);
  EXPECT_EQ(p.column, 1);
}

}  // namespace
}  // namespace talvex::templating::text
