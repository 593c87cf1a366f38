// A small C++ layer over libfyaml: parse one YAML document into a plain
// tree. The parser's diagnostics become our error values; nothing is printed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace talvex::yaml {

enum class Kind { Null, Scalar, Sequence, Mapping };
enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Flow, Block };

struct Node {
  // The destructor is defined out of line: clang with GCC's C++20 library
  // needs it, inline, while it checks pair<string, Node> for `pairs`, before
  // Node is complete (the fuzz build). Declaring it takes the implicit
  // copies and moves away, hence the defaults.
  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node();

  Kind kind = Kind::Null;
  Style style = Style::Plain;
  std::string text;  // a scalar's value
  std::string tag;   // an explicit tag such as "!!str"; empty when none
  std::vector<Node> items;                          // a sequence's items
  std::vector<std::pair<std::string, Node>> pairs;  // a mapping's pairs, in file order
  // Where a scalar starts in the text, 1-based; 0 when unknown (mappings and
  // sequences). For a literal or folded scalar this is the line after its
  // "|" or ">" indicator, where its first content line stands.
  int line = 0;
  int column = 0;

  bool IsNull() const { return kind == Kind::Null; }
  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  // A plain scalar without a tag, whose type the reader must resolve
  // (true, 12, 1.5 ...); quoted and block scalars are always text.
  bool IsPlainScalar() const { return kind == Kind::Scalar && style == Style::Plain && tag.empty(); }
  // The value of a key in a mapping, the first match; nullptr when absent.
  const Node* Find(std::string_view key) const;
};

// Parses the first document of `text`. An empty document (nothing, or only
// comments) gives a Null node. A key given twice in one mapping, a key that
// is not a scalar, and any syntax error fail with the parser's message,
// which names the line and column ("3:5: duplicate key").
//
// libfyaml needs the text NUL-terminated and alive while it parses: a
// std::string is read where it stands; other texts are copied once.
Result<Node> Parse(const std::string& text);
Result<Node> Parse(std::string_view text);
Result<Node> Parse(const char* text);

}  // namespace talvex::yaml
