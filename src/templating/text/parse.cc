#include "templating/text/parse.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "templating/text/funcs.h"
#include "templating/text/position.h"
#include "templating/text/unquote.h"
#include "util/format.h"
#include "util/numbers.h"

namespace talvex::templating::text {

namespace {

// A tree with nothing but blank text in it may be replaced by a later
// definition of the same name.
bool IsEmptyList(const ListNode& list) {
  for (const NodePtr& n : list.nodes) {
    if (n->type != NodeType::kText) return false;
    for (char c : static_cast<const TextNode&>(*n).text) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
    }
  }
  return true;
}

// Text forms of the keywords that close or split a block.
struct Terminator {
  enum Kind { kNone, kEnd, kElse } kind = kNone;
  size_t pos = 0;
  ItemType else_next = ItemType::kEOF;  // kIf / kWith for "else if" / "else with"
};

const char* TerminatorText(const Terminator& t) { return t.kind == Terminator::kEnd ? "{{end}}" : "{{else}}"; }

class Parser {
 public:
  Parser(std::string_view name, std::string_view text, TreeSet* trees)
      : name_(name), text_(text), lex_(text), trees_(trees), arena_(&trees->arena) {}

  bool Parse(ParseFailure* failure);

 private:
  // The variables in scope at one point of one tree; a variable's slot is
  // its index in the stack.
  struct Scope {
    std::vector<std::string_view> stack;
    std::unordered_map<std::string_view, std::vector<size_t>> slots;
    int range_depth = 0;
  };

  // Counts one level of nesting for as long as it lives.
  class Nest {
   public:
    Nest(Parser* p, size_t pos) : p_(p) {
      if (++p_->depth_ > kMaxParseDepth) {
        p_->Fail(pos, fmt::format("nesting too deep: more than {} levels of if, with, range, "
                                  "define, block or parentheses",
                                  kMaxParseDepth));
      }
    }
    ~Nest() { --p_->depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser* p_;
  };

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    return new (arena_->allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  const Value* Literal(Value v) {
    trees_->literals.push_back(std::move(v));
    return &trees_->literals.back();
  }
  std::string_view Intern(std::string s) { return Literal(Value::String(std::move(s)))->AsString(); }

  // Tokens, with up to three pushed back.
  Item NextItem();
  void Backup() { ++peek_count_; }
  void Backup2(Item t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  void Backup3(Item t2, Item t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  Item Peek();
  Item NextNonSpace();
  Item PeekNonSpace();

  void Fail(size_t pos, std::string message);
  void Unexpected(const Item& item, std::string_view context);
  bool Expect(ItemType type, std::string_view context, Item* got);

  void StartScope();
  void Declare(VariableNode* v);
  void PopVars(size_t mark);

  bool ParseDefinition();
  // The body of {{define}} or {{block}} up to its {{end}}, with variables of
  // its own, stored as the template `name`.
  bool DefinitionBody(std::string name, std::string_view open, std::string_view context, size_t open_pos,
                      size_t name_pos);
  void AddTree(std::string name, ListNode* root, size_t pos);
  ListNode* ItemList(Terminator* term, std::string_view open, size_t open_pos);
  NodePtr TextOrAction(Terminator* term);
  NodePtr Action(Terminator* term);
  NodePtr BranchControl(bool is_with, size_t pos);
  NodePtr RangeControl(size_t pos);
  NodePtr LoopControl(const Item& keyword);
  NodePtr TemplateControl(size_t pos);
  // The call of {{template}} and {{block}}: the name, then the pipeline that
  // gives the called template its dot (optional for {{template}}).
  TemplateNode* TemplateCall(size_t pos, std::string_view context, bool pipe_required, size_t* name_pos);
  NodePtr BlockControl(size_t pos);
  bool TemplateName(const Item& item, std::string_view context, std::string* name);
  PipeNode* Pipeline(std::string_view context, ItemType end);
  void CheckPipeline(const PipeNode& pipe, std::string_view context);
  CommandNode* Command();
  NodePtr Operand();
  NodePtr Term();
  NodePtr Number(const Item& item);

  std::string_view name_;
  std::string_view text_;
  Lexer lex_;
  TreeSet* trees_;
  Arena* arena_;
  std::map<std::string, size_t, std::less<>> defined_at_;
  Item token_[3];
  int peek_count_ = 0;
  Scope scope_;
  int depth_ = 0;
  bool failed_ = false;
  ParseFailure failure_;
};

Item Parser::NextItem() {
  if (peek_count_ > 0) {
    --peek_count_;
  } else {
    token_[0] = lex_.Next();
    if (token_[0].type == ItemType::kError) Fail(token_[0].pos, std::string(token_[0].val));
  }
  return token_[peek_count_];
}

Item Parser::Peek() {
  if (peek_count_ > 0) return token_[peek_count_ - 1];
  peek_count_ = 1;
  token_[0] = lex_.Next();
  if (token_[0].type == ItemType::kError) Fail(token_[0].pos, std::string(token_[0].val));
  return token_[0];
}

Item Parser::NextNonSpace() {
  Item item;
  do {
    item = NextItem();
  } while (item.type == ItemType::kSpace);
  return item;
}

Item Parser::PeekNonSpace() {
  Item item = NextNonSpace();
  Backup();
  return item;
}

void Parser::Fail(size_t pos, std::string message) {
  if (failed_) return;
  failed_ = true;
  failure_.pos = pos;
  failure_.message = std::move(message);
}

void Parser::Unexpected(const Item& item, std::string_view context) {
  if (item.type == ItemType::kError) return;  // already reported
  Fail(item.pos, fmt::format("unexpected {} in {}", DescribeItem(item), context));
}

bool Parser::Expect(ItemType type, std::string_view context, Item* got) {
  *got = NextNonSpace();
  if (got->type != type) {
    Unexpected(*got, context);
    return false;
  }
  return true;
}

void Parser::StartScope() {
  scope_ = Scope{};
  scope_.stack.push_back("$");
  scope_.slots["$"].push_back(0);
}

void Parser::Declare(VariableNode* v) {
  v->slot = scope_.stack.size();
  scope_.stack.push_back(v->name);
  scope_.slots[v->name].push_back(v->slot);
}

void Parser::PopVars(size_t mark) {
  while (scope_.stack.size() > mark) {
    auto it = scope_.slots.find(scope_.stack.back());
    it->second.pop_back();
    if (it->second.empty()) scope_.slots.erase(it);
    scope_.stack.pop_back();
  }
}

bool Parser::Parse(ParseFailure* failure) {
  StartScope();
  auto root = New<ListNode>(size_t{0});
  while (!failed_ && Peek().type != ItemType::kEOF) {
    if (Peek().type == ItemType::kLeftDelim) {
      Item delim = NextItem();
      if (NextNonSpace().type == ItemType::kDefine) {
        if (!ParseDefinition()) break;
        continue;
      }
      Backup2(delim);
    }
    Terminator term;
    NodePtr node = TextOrAction(&term);
    if (failed_) break;
    if (term.kind != Terminator::kNone) {
      Fail(term.pos, fmt::format("unexpected {}", TerminatorText(term)));
      break;
    }
    if (node) root->nodes.push_back(arena_, std::move(node));
  }
  if (!failed_) AddTree(std::string(name_), std::move(root), std::string_view::npos);
  if (failed_) {
    *failure = std::move(failure_);
    return false;
  }
  return true;
}

bool Parser::ParseDefinition() {
  constexpr std::string_view kContext = "define clause";
  Item name_item = NextNonSpace();
  std::string name;
  if (!TemplateName(name_item, kContext, &name)) return false;
  Item delim;
  if (!Expect(ItemType::kRightDelim, kContext, &delim)) return false;
  return DefinitionBody(std::move(name), "{{define}}", kContext, name_item.pos, name_item.pos);
}

bool Parser::DefinitionBody(std::string name, std::string_view open, std::string_view context, size_t open_pos,
                            size_t name_pos) {
  Nest nest(this, open_pos);
  if (failed_) return false;
  Scope outer = std::move(scope_);
  StartScope();
  Terminator term;
  auto body = ItemList(&term, open, open_pos);
  scope_ = std::move(outer);
  if (failed_) return false;
  if (term.kind != Terminator::kEnd) {
    Fail(term.pos, fmt::format("unexpected {} in {}", TerminatorText(term), context));
    return false;
  }
  AddTree(std::move(name), body, name_pos);
  return !failed_;
}

void Parser::AddTree(std::string name, ListNode* root, size_t pos) {
  auto it = trees_->trees.find(name);
  if (it == trees_->trees.end() || IsEmptyList(*it->second.root)) {
    if (pos != std::string_view::npos) defined_at_[name] = pos;
    Tree& tree = trees_->trees[name];
    tree.name = std::move(name);
    tree.root = std::move(root);
    return;
  }
  if (IsEmptyList(*root)) return;
  // The text itself has no position of its own: point at the definition.
  if (pos == std::string_view::npos) pos = defined_at_[name];
  Fail(pos, fmt::format("multiple definition of template {}", util::Quote(name)));
}

ListNode* Parser::ItemList(Terminator* term, std::string_view open, size_t open_pos) {
  auto list = New<ListNode>(PeekNonSpace().pos);
  while (!failed_ && PeekNonSpace().type != ItemType::kEOF) {
    NodePtr node = TextOrAction(term);
    if (failed_) return nullptr;
    if (term->kind != Terminator::kNone) return list;
    if (node) list->nodes.push_back(arena_, std::move(node));
  }
  if (failed_) return nullptr;
  // The opening is named the way the message's own place is, "content:1:4",
  // so both read in the text's numbering.
  const Position at = PositionAt(text_, open_pos);
  Fail(text_.size(), fmt::format("unexpected EOF: {} at {}:{}:{} is not closed by {{{{end}}}}", open, name_,
                                 at.line, at.column));
  return nullptr;
}

NodePtr Parser::TextOrAction(Terminator* term) {
  Item item = NextNonSpace();
  switch (item.type) {
    case ItemType::kText: return New<TextNode>(item.pos, item.val);
    case ItemType::kLeftDelim: return Action(term);
    case ItemType::kComment: return nullptr;
    default: Unexpected(item, "input"); return nullptr;
  }
}

NodePtr Parser::Action(Terminator* term) {
  Item item = NextNonSpace();
  switch (item.type) {
    case ItemType::kBlock: return BlockControl(item.pos);
    case ItemType::kBreak:
    case ItemType::kContinue: return LoopControl(item);
    case ItemType::kElse: {
      Item next = PeekNonSpace();
      term->kind = Terminator::kElse;
      term->pos = item.pos;
      if (next.type == ItemType::kIf || next.type == ItemType::kWith) {
        term->else_next = next.type;  // left pending for the caller
        return nullptr;
      }
      Item delim;
      Expect(ItemType::kRightDelim, "else", &delim);
      return nullptr;
    }
    case ItemType::kEnd: {
      Item delim;
      if (Expect(ItemType::kRightDelim, "end", &delim)) {
        term->kind = Terminator::kEnd;
        term->pos = item.pos;
      }
      return nullptr;
    }
    case ItemType::kIf: return BranchControl(false, item.pos);
    case ItemType::kRange: return RangeControl(item.pos);
    case ItemType::kTemplate: return TemplateControl(item.pos);
    case ItemType::kWith: return BranchControl(true, item.pos);
    default: break;
  }
  Backup();
  if (failed_) return nullptr;
  auto pipe = Pipeline("command", ItemType::kRightDelim);
  if (!pipe) return nullptr;
  auto action = New<ActionNode>(pipe->pos, pipe->end);
  action->pipe = std::move(pipe);
  return action;
}

NodePtr Parser::BranchControl(bool is_with, size_t pos) {
  Nest nest(this, pos);
  if (failed_) return nullptr;
  auto node = New<BranchNode>(pos, pos);
  size_t mark = scope_.stack.size();
  std::string_view open = is_with ? "{{with}}" : "{{if}}";
  size_t clause_pos = pos;
  while (true) {
    BranchClause clause;
    clause.is_with = is_with;
    clause.pipe = Pipeline(is_with ? "with" : "if", ItemType::kRightDelim);
    if (!clause.pipe) return nullptr;
    size_t after_pipe = scope_.stack.size();
    Terminator term;
    clause.list = ItemList(&term, open, clause_pos);
    if (!clause.list) return nullptr;
    PopVars(after_pipe);
    node->clauses.push_back(arena_, std::move(clause));
    if (term.kind == Terminator::kEnd) {
      node->end = term.pos;
      break;
    }
    if (term.else_next == ItemType::kIf || term.else_next == ItemType::kWith) {
      Item keyword = NextNonSpace();
      is_with = keyword.type == ItemType::kWith;
      clause_pos = keyword.pos;
      continue;
    }
    Terminator last;
    node->else_list = ItemList(&last, open, pos);
    if (!node->else_list) return nullptr;
    if (last.kind != Terminator::kEnd) {
      Fail(last.pos, fmt::format("expected end; found {}", TerminatorText(last)));
      return nullptr;
    }
    node->end = last.pos;
    break;
  }
  PopVars(mark);
  return node;
}

NodePtr Parser::RangeControl(size_t pos) {
  Nest nest(this, pos);
  if (failed_) return nullptr;
  auto node = New<RangeNode>(pos, pos);
  size_t mark = scope_.stack.size();
  node->pipe = Pipeline("range", ItemType::kRightDelim);
  if (!node->pipe) return nullptr;
  size_t after_pipe = scope_.stack.size();
  Terminator term;
  ++scope_.range_depth;
  node->list = ItemList(&term, "{{range}}", pos);
  --scope_.range_depth;
  if (!node->list) return nullptr;
  PopVars(after_pipe);
  if (term.kind == Terminator::kElse) {
    if (term.else_next != ItemType::kEOF) {
      Item keyword = NextNonSpace();
      Fail(keyword.pos, fmt::format("unexpected {} after {{{{else}}}} in {{{{range}}}}", DescribeItem(keyword)));
      return nullptr;
    }
    Terminator last;
    node->else_list = ItemList(&last, "{{range}}", pos);
    if (!node->else_list) return nullptr;
    if (last.kind != Terminator::kEnd) {
      Fail(last.pos, fmt::format("expected end; found {}", TerminatorText(last)));
      return nullptr;
    }
    term = last;
  }
  node->end = term.pos;
  PopVars(mark);
  return node;
}

NodePtr Parser::LoopControl(const Item& keyword) {
  bool is_break = keyword.type == ItemType::kBreak;
  std::string_view context = is_break ? "{{break}}" : "{{continue}}";
  Item delim;
  if (!Expect(ItemType::kRightDelim, context, &delim)) return nullptr;
  if (scope_.range_depth == 0) {
    Fail(keyword.pos, fmt::format("{} outside {{{{range}}}}", context));
    return nullptr;
  }
  return New<Node>(is_break ? NodeType::kBreak : NodeType::kContinue, keyword.pos,
                                keyword.pos + keyword.val.size());
}

bool Parser::TemplateName(const Item& item, std::string_view context, std::string* name) {
  if (item.type != ItemType::kString && item.type != ItemType::kRawString) {
    Unexpected(item, context);
    return false;
  }
  if (!UnquoteString(item.val, name)) {
    Fail(item.pos, fmt::format("invalid quoted string {}", item.val));
    return false;
  }
  return true;
}

TemplateNode* Parser::TemplateCall(size_t pos, std::string_view context, bool pipe_required, size_t* name_pos) {
  Item name_item = NextNonSpace();
  *name_pos = name_item.pos;
  auto node = New<TemplateNode>(pos, name_item.pos + name_item.val.size());
  std::string name;
  if (!TemplateName(name_item, context, &name)) return nullptr;
  node->name = Intern(std::move(name));
  if (!pipe_required) {
    Item next = NextNonSpace();
    if (failed_) return nullptr;
    if (next.type == ItemType::kRightDelim) return node;
    Backup();
  }
  node->pipe = Pipeline(context, ItemType::kRightDelim);
  if (!node->pipe) return nullptr;
  return node;
}

NodePtr Parser::TemplateControl(size_t pos) {
  size_t name_pos;
  return TemplateCall(pos, "template clause", false, &name_pos);
}

// {{block "name" pipeline}} body {{end}}: defines the template and calls it.
NodePtr Parser::BlockControl(size_t pos) {
  constexpr std::string_view kContext = "block clause";
  size_t name_pos;
  TemplateNode* node = TemplateCall(pos, kContext, true, &name_pos);
  if (!node) return nullptr;
  if (!DefinitionBody(std::string(node->name), "{{block}}", kContext, pos, name_pos)) return nullptr;
  return node;
}

PipeNode* Parser::Pipeline(std::string_view context, ItemType end) {
  auto pipe = New<PipeNode>(PeekNonSpace().pos);
  if (failed_) return nullptr;
  std::vector<Item> decls;
  while (true) {
    Item v = PeekNonSpace();
    if (v.type != ItemType::kVariable) break;
    NextItem();
    // Blanks are items, so telling "$x := 1" from "$x 1" needs three items
    // of look-ahead.
    Item after = Peek();
    Item next = PeekNonSpace();
    if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
      pipe->is_assign = next.type == ItemType::kAssign;
      NextNonSpace();
      decls.push_back(v);
      break;
    }
    if (next.type == ItemType::kChar && next.val == ",") {
      NextNonSpace();
      decls.push_back(v);
      if (context == "range" && decls.size() < 2) {
        ItemType t = PeekNonSpace().type;
        if (t == ItemType::kVariable || t == ItemType::kRightDelim || t == ItemType::kRightParen) continue;
        Fail(v.pos, "range can only initialize variables");
        return nullptr;
      }
      Fail(v.pos, fmt::format("too many declarations in {}", context));
      return nullptr;
    }
    if (after.type == ItemType::kSpace) {
      Backup3(v, after);
    } else {
      Backup2(v);
    }
    break;
  }
  while (true) {
    Item item = NextNonSpace();
    if (failed_) return nullptr;
    if (item.type == end) {
      pipe->end = item.pos;
      CheckPipeline(*pipe, context);
      if (failed_) return nullptr;
      break;
    }
    switch (item.type) {
      case ItemType::kBool:
      case ItemType::kCharConstant:
      case ItemType::kDot:
      case ItemType::kField:
      case ItemType::kIdentifier:
      case ItemType::kNumber:
      case ItemType::kNil:
      case ItemType::kRawString:
      case ItemType::kString:
      case ItemType::kVariable:
      case ItemType::kLeftParen: {
        Backup();
        auto cmd = Command();
        if (!cmd) return nullptr;
        pipe->cmds.push_back(arena_, std::move(cmd));
        break;
      }
      default: Unexpected(item, context); return nullptr;
    }
  }
  // Declared variables come into scope after their pipeline, so "$x := $x"
  // reads an outer $x.
  for (const Item& v : decls) {
    auto node = New<VariableNode>(v.pos, v.pos + v.val.size());
    node->name = v.val;
    if (pipe->is_assign) {
      auto it = scope_.slots.find(v.val);
      if (it == scope_.slots.end()) {
        Fail(v.pos, fmt::format("undefined variable {}", util::Quote(v.val)));
        return nullptr;
      }
      node->slot = it->second.back();
    } else {
      Declare(node);
    }
    pipe->decl.push_back(arena_, std::move(node));
  }
  return pipe;
}

void Parser::CheckPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) {
    Fail(pipe.pos, fmt::format("missing value for {}", context));
    return;
  }
  for (size_t i = 1; i < pipe.cmds.size(); ++i) {
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::kBool:
      case NodeType::kDot:
      case NodeType::kNil:
      case NodeType::kNumber:
      case NodeType::kString:
        Fail(pipe.cmds[i]->pos, fmt::format("non executable command in pipeline stage {}", i + 1));
        return;
      default: break;
    }
  }
}

CommandNode* Parser::Command() {
  auto cmd = New<CommandNode>(PeekNonSpace().pos);
  while (true) {
    PeekNonSpace();
    NodePtr operand = Operand();
    if (failed_) return nullptr;
    if (operand) {
      cmd->end = operand->end;
      cmd->args.push_back(arena_, std::move(operand));
    }
    Item item = NextItem();
    if (item.type == ItemType::kSpace) continue;
    if (item.type == ItemType::kRightDelim || item.type == ItemType::kRightParen) {
      Backup();
      break;
    }
    if (item.type == ItemType::kPipe) {
      ItemType t = PeekNonSpace().type;
      if (t == ItemType::kRightDelim || t == ItemType::kRightParen) {
        Fail(item.pos, "missing command after |");
        return nullptr;
      }
      break;
    }
    Unexpected(item, "operand");
    return nullptr;
  }
  if (cmd->args.empty()) {
    Fail(cmd->pos, "empty command");
    return nullptr;
  }
  return cmd;
}

NodePtr Parser::Operand() {
  NodePtr node = Term();
  if (!node || failed_) return node;
  if (Peek().type != ItemType::kField) return node;
  ArenaVec<FieldStep> steps;
  size_t end = node->end;
  size_t field_pos = Peek().pos;
  while (Peek().type == ItemType::kField) {
    Item field = NextItem();
    steps.push_back(arena_, FieldStep{field.val.substr(1)});
    end = field.pos + field.val.size();
  }
  switch (node->type) {
    case NodeType::kField: {
      auto* f = static_cast<FieldNode*>(node);
      for (const FieldStep& step : steps) f->steps.push_back(arena_, step);
      f->end = end;
      return node;
    }
    case NodeType::kVariable: {
      auto* v = static_cast<VariableNode*>(node);
      v->steps = steps;
      v->end = end;
      return node;
    }
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      Fail(field_pos, fmt::format("unexpected . after term {}",
                                     util::Quote(text_.substr(node->pos, node->end - node->pos))));
      return nullptr;
    default: {
      auto chain = New<ChainNode>(node->pos, end);
      chain->operand = std::move(node);
      chain->steps = steps;
      return chain;
    }
  }
}

NodePtr Parser::Term() {
  Item item = NextNonSpace();
  size_t end = item.pos + item.val.size();
  switch (item.type) {
    case ItemType::kIdentifier: {
      const Builtin* func = LookupBuiltin(item.val);
      if (!func) {
        Fail(item.pos, fmt::format("function {} not defined", util::Quote(item.val)));
        return nullptr;
      }
      return New<IdentifierNode>(item.pos, end, item.val, func);
    }
    case ItemType::kDot: return New<Node>(NodeType::kDot, item.pos, end);
    case ItemType::kNil: return New<Node>(NodeType::kNil, item.pos, end);
    case ItemType::kVariable: {
      auto it = scope_.slots.find(item.val);
      if (it == scope_.slots.end()) {
        Fail(item.pos, fmt::format("undefined variable {}", util::Quote(item.val)));
        return nullptr;
      }
      auto v = New<VariableNode>(item.pos, end);
      v->name = item.val;
      v->slot = it->second.back();
      return v;
    }
    case ItemType::kField: {
      auto f = New<FieldNode>(item.pos, end);
      f->steps.push_back(arena_, FieldStep{item.val.substr(1)});
      return f;
    }
    case ItemType::kBool: {
      auto b = New<LiteralNode>(NodeType::kBool, item.pos, end);
      b->value = Literal(Value::Bool(item.val == "true"));
      return b;
    }
    case ItemType::kCharConstant:
    case ItemType::kNumber: return Number(item);
    case ItemType::kLeftParen: {
      Nest nest(this, item.pos);
      if (failed_) return nullptr;
      auto pipe = Pipeline("parenthesized pipeline", ItemType::kRightParen);
      if (pipe) {
        pipe->pos = item.pos;
        pipe->end += 1;  // the closing parenthesis
      }
      return pipe;
    }
    case ItemType::kString:
    case ItemType::kRawString: {
      std::string s;
      if (!UnquoteString(item.val, &s)) {
        Fail(item.pos, fmt::format("invalid quoted string {}", item.val));
        return nullptr;
      }
      auto lit = New<LiteralNode>(NodeType::kString, item.pos, end);
      lit->value = Literal(Value::String(std::move(s)));
      return lit;
    }
    default: break;
  }
  Backup();
  return nullptr;
}

NodePtr Parser::Number(const Item& item) {
  auto lit = New<LiteralNode>(NodeType::kNumber, item.pos, item.pos + item.val.size());
  std::string_view text = item.val;
  if (item.type == ItemType::kCharConstant) {
    char32_t r;
    if (!UnquoteChar(text, &r)) {
      Fail(item.pos, fmt::format("malformed character constant: {}", text));
      return nullptr;
    }
    lit->value = Literal(Value::Int(static_cast<int64_t>(r)));
    return lit;
  }
  if (auto i = util::ParseInt(text); i.ok()) {
    lit->value = Literal(Value::Int(*i));
    return lit;
  }
  // Not a whole number: a decimal or hexadecimal floating-point one.
  std::string digits;
  bool neg = false;
  size_t k = 0;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) neg = text[k++] == '-';
  bool hex = text.substr(k).starts_with("0x") || text.substr(k).starts_with("0X");
  if (hex) k += 2;
  for (; k < text.size(); ++k) {
    if (text[k] != '_') digits.push_back(text[k]);
  }
  double f = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), f,
                             hex ? std::chars_format::hex : std::chars_format::general);
  if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() ||
      (hex && digits.find_first_of("pP") == std::string::npos)) {
    Fail(item.pos, fmt::format("illegal number syntax: {}", util::Quote(text)));
    return nullptr;
  }
  lit->value = Literal(Value::Float(neg ? -f : f));
  return lit;
}

}  // namespace

bool ParseTemplate(std::string_view name, std::string_view text, TreeSet* trees,
                   ParseFailure* failure) {
  Parser parser(name, text, trees);
  return parser.Parse(failure);
}

}  // namespace talvex::templating::text
