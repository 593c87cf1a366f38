// The parse tree of a template text. Every node keeps the byte offsets of
// the source it came from; lines and columns are worked out only when an
// error is reported. Names and plain text are views into the source, which
// the parsed template owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "templating/text/value.h"

namespace talvex::templating::text {

enum class NodeType {
  // Statements.
  kList,
  kText,
  kAction,
  kBranch,  // if / with, with their else-if and else-with clauses
  kRange,
  kTemplate,
  kBreak,
  kContinue,
  // Parts of pipelines.
  kPipe,
  kCommand,
  kField,
  kVariable,
  kChain,
  kIdentifier,
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
};

struct Node {
  Node(NodeType t, size_t p, size_t e) : type(t), pos(p), end(e) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeType type;
  size_t pos;  // where the node's source starts
  size_t end;  // and ends (exclusive)
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p, p) {}
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string_view t) : Node(NodeType::kText, p, p + t.size()), text(t) {}
  std::string_view text;
};

// One step of a dotted path: ".Name" gives "Name" at the dot's offset.
struct FieldStep {
  std::string_view name;
  size_t pos;
};

struct FieldNode : Node {
  FieldNode(size_t p, size_t e) : Node(NodeType::kField, p, e) {}
  std::vector<FieldStep> steps;
};

// $name, optionally followed by fields ($x.A.B). slot is where the value
// lives in the frame of the template being executed ($ is slot 0).
struct VariableNode : Node {
  VariableNode(size_t p, size_t e) : Node(NodeType::kVariable, p, e) {}
  std::string_view name;
  size_t slot = 0;
  std::vector<FieldStep> steps;
};

// A term followed by fields: (pipeline).A.B
struct ChainNode : Node {
  ChainNode(size_t p, size_t e) : Node(NodeType::kChain, p, e) {}
  NodePtr operand;
  std::vector<FieldStep> steps;
};

enum class Builtin {
  kAnd, kOr, kNot, kLen, kIndex, kSlice, kPrint, kPrintf, kPrintln,
  kHtml, kJs, kUrlquery, kEq, kNe, kLt, kLe, kGt, kGe,
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, size_t e, std::string_view n, Builtin f)
      : Node(NodeType::kIdentifier, p, e), name(n), func(f) {}
  std::string_view name;
  Builtin func;
};

struct LiteralNode : Node {
  LiteralNode(NodeType t, size_t p, size_t e) : Node(t, p, e) {}
  Value value;  // for bool, number and string literals
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p, p) {}
  std::vector<NodePtr> args;
};

struct PipeNode : Node {
  explicit PipeNode(size_t p) : Node(NodeType::kPipe, p, p) {}
  bool is_assign = false;  // $x = ... rather than $x := ...
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, size_t e) : Node(NodeType::kAction, p, e) {}
  std::unique_ptr<PipeNode> pipe;
};

// {{if a}}..{{else if b}}..{{else with c}}..{{else}}..{{end}} as one node:
// the clauses are tried in order, so long chains need no deep recursion.
struct BranchClause {
  bool is_with = false;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
};

struct BranchNode : Node {
  BranchNode(size_t p, size_t e) : Node(NodeType::kBranch, p, e) {}
  std::vector<BranchClause> clauses;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct RangeNode : Node {
  RangeNode(size_t p, size_t e) : Node(NodeType::kRange, p, e) {}
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(size_t p, size_t e) : Node(NodeType::kTemplate, p, e) {}
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null: dot is then nil
};

// A named tree: the text itself or one {{define}} / {{block}}.
struct Tree {
  std::string name;
  std::unique_ptr<ListNode> root;
};

}  // namespace talvex::templating::text
