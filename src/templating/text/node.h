// The parse tree of a template text. Every node keeps the byte offsets of
// the source it came from; lines and columns are worked out only when an
// error is reported. Names and plain text are views into the source, which
// the parsed template owns.
//
// Nodes live in one arena (a monotonic memory resource) and are never
// destroyed one by one: the arena is released as a whole, so a node holds
// nothing that needs a destructor. Literal values live beside the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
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
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeType type;
  size_t pos;  // where the node's source starts
  size_t end;  // and ends (exclusive)
};

using NodePtr = Node*;
using Arena = std::pmr::memory_resource;

// A growable array in the arena for trivially copyable items: two words
// where a std::pmr::vector takes four. The arena is passed to each append.
template <typename T>
class ArenaVec {
 public:
  void push_back(Arena* arena, const T& item) {
    if (size_ == cap_) {
      uint32_t cap = cap_ == 0 ? 1 : cap_ * 2;
      T* data = static_cast<T*>(arena->allocate(sizeof(T) * cap, alignof(T)));
      for (uint32_t i = 0; i < size_; ++i) data[i] = data_[i];
      data_ = data;
      cap_ = cap;
    }
    data_[size_++] = item;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() const { return data_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](size_t i) const { return data_[i]; }
  T& back() const { return data_[size_ - 1]; }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p, p) {}
  ArenaVec<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string_view t) : Node(NodeType::kText, p, p + t.size()), text(t) {}
  std::string_view text;
};

// One step of a dotted path: ".Name" gives "Name", a view into the source,
// so the step's place is the byte before the name (the dot).
struct FieldStep {
  std::string_view name;
  // Numbers the steps of one text from 0. An execution keeps, under this
  // number, where the name was found in the last record addressed here:
  // a step over many records of one layout (a range over nodes) then
  // finds its field without comparing names. The tree itself stays
  // unchanged, so that executions at the same time share it.
  uint32_t id = 0;
};

struct FieldNode : Node {
  FieldNode(size_t p, size_t e) : Node(NodeType::kField, p, e) {}
  ArenaVec<FieldStep> steps;
};

// $name, optionally followed by fields ($x.A.B). slot is where the value
// lives in the frame of the template being executed ($ is slot 0).
struct VariableNode : Node {
  VariableNode(size_t p, size_t e) : Node(NodeType::kVariable, p, e) {}
  std::string_view name;
  size_t slot = 0;
  ArenaVec<FieldStep> steps;
};

// A term followed by fields: (pipeline).A.B
struct ChainNode : Node {
  ChainNode(size_t p, size_t e) : Node(NodeType::kChain, p, e) {}
  NodePtr operand = nullptr;
  ArenaVec<FieldStep> steps;
};

struct Builtin;  // an entry of the function table (funcs.h)

// A function name, resolved to its entry when the text is parsed.
struct IdentifierNode : Node {
  IdentifierNode(size_t p, size_t e, std::string_view n, const Builtin* f)
      : Node(NodeType::kIdentifier, p, e), name(n), func(f) {}
  std::string_view name;
  const Builtin* func;
};

struct LiteralNode : Node {
  LiteralNode(NodeType t, size_t p, size_t e) : Node(t, p, e) {}
  const Value* value = nullptr;  // for bool, number and string literals
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p, p) {}
  ArenaVec<NodePtr> args;
};

struct PipeNode : Node {
  explicit PipeNode(size_t p) : Node(NodeType::kPipe, p, p) {}
  bool is_assign = false;  // $x = ... rather than $x := ...
  ArenaVec<VariableNode*> decl;
  ArenaVec<CommandNode*> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, size_t e) : Node(NodeType::kAction, p, e) {}
  PipeNode* pipe = nullptr;
};

// {{if a}}..{{else if b}}..{{else with c}}..{{else}}..{{end}} as one node:
// the clauses are tried in order, so long chains need no deep recursion.
struct BranchClause {
  bool is_with = false;
  PipeNode* pipe = nullptr;
  ListNode* list = nullptr;
};

struct BranchNode : Node {
  BranchNode(size_t p, size_t e) : Node(NodeType::kBranch, p, e) {}
  ArenaVec<BranchClause> clauses;
  ListNode* else_list = nullptr;
};

struct RangeNode : Node {
  RangeNode(size_t p, size_t e) : Node(NodeType::kRange, p, e) {}
  PipeNode* pipe = nullptr;
  ListNode* list = nullptr;
  ListNode* else_list = nullptr;
};

struct TemplateNode : Node {
  TemplateNode(size_t p, size_t e) : Node(NodeType::kTemplate, p, e) {}
  std::string_view name;
  PipeNode* pipe = nullptr;  // null: dot is then nil
};

// A named tree: the text itself or one {{define}} / {{block}}.
struct Tree {
  std::string name;
  ListNode* root = nullptr;
};

}  // namespace talvex::templating::text
