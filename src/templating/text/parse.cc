/*
 * Turns a template text into trees by recursive descent: lists hold nodes, actions hold pipelines,
 * pipelines hold commands, and commands hold operands. One parser lives for one text and pulls
 * items from the lexer on demand, with a small push-back buffer where the grammar needs
 * look-ahead. Errors travel through a sticky flag instead of exceptions: the first failure is
 * kept, and callers test the flag before they trust a result. Variables are resolved to frame
 * slots and function names to table entries during parsing. Finished trees go into the caller's
 * tree set, which also supplies the arena, the literal store and the running field step number.
 */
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
bool isEmptyList(const ListNode& list) {
  // A list with no nodes counts as empty too. Comments and definitions leave no node behind, so a
  // text made up of definitions and line breaks is empty in this sense.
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
  // itemList() stops when this leaves kNone. A list that it returns therefore comes with kEnd or
  // kElse set.
  enum Kind { kNone, kEnd, kElse } kind = kNone;
  size_t pos = 0;
  // kEOF means a plain {{else}}. Otherwise the keyword is still pending in the parser, and whoever
  // handles the clause must read it.
  ItemType else_next = ItemType::kEOF;  // kIf / kWith for "else if" / "else with"
};

// Callers have ruled out kNone, which would otherwise read as {{else}}.
const char* terminatorText(const Terminator& t) { return t.kind == Terminator::kEnd ? "{{end}}" : "{{else}}"; }

// Nodes go straight into the set's arena and keep views into the text, so the text must outlive
// the trees, though not the parser. After a failure, methods return null or false and the scope
// may be left unwound, since no further parsing follows.
class Parser {
 public:
  // Field steps are numbered on from those the set has already.
  Parser(std::string_view name, std::string_view text, TreeSet* trees)
      : name_(name), text_(text), lex_(text), trees_(trees), arena_(&trees->arena),
        next_step_(trees->field_steps) {}
  // Hands the counter back on success and on failure alike, so a later text parsed into the same
  // set never reuses a step number.
  ~Parser() { trees_->field_steps = next_step_; }

  bool Parse(ParseFailure* failure);

 private:
  // The variables in scope at one point of one tree; a variable's slot is
  // its index in the stack.
  struct Scope {
    std::vector<std::string_view> stack;
    // The slots of each visible name, innermost last. A name whose list runs empty is erased, so a
    // name found here has at least one slot and back() is valid.
    std::unordered_map<std::string_view, std::vector<size_t>> slots;
    // Counts the {{range}} bodies around this point. It is part of the scope so that a
    // definition's body starts again from zero.
    int range_depth = 0;
  };

  // Counts one level of nesting for as long as it lives.
  class Nest {
   public:
    // The level is counted even when the limit is passed, which keeps the destructor's decrement
    // balanced. A constructor can't return failure, so the user must test failed_ right after
    // creating a Nest.
    Nest(Parser* p, size_t pos) : p_(p) {
      if (++p_->depth_ > kMaxParseDepth) {
        p_->fail(pos, fmt::format("nesting too deep: more than {} levels of if, with, range, "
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
  T* make(Args&&... args) {
    // No destructor will run for the object, so T must not own heap memory. A std::string member,
    // for example, would leak.
    return new (arena_->allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // Nodes keep the returned pointer, so the literals container must not move its elements as it
  // grows.
  const Value* literal(Value v) {
    trees_->literals.push_back(std::move(v));
    return &trees_->literals.back();
  }
  // For strings that differ from their source, such as an unquoted template name: a view needs
  // storage that outlives the parser.
  std::string_view intern(std::string s) { return literal(Value::String(std::move(s)))->AsString(); }

  // Tokens, with up to three pushed back.
  Item nextItem();
  // Valid just after an item was taken: its value is still in the buffer, so raising the count
  // makes it the next one again. Blanks skipped on the way to it are not restored.
  void backup() { ++peek_count_; }
  // Puts t1 in front of the item still held in token_[0]. Reading then gives t1, followed by
  // token_[0].
  void backup2(Item t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  // Reading afterwards gives t2, t1 and then token_[0], which must still hold the last item read
  // from the lexer.
  void backup3(Item t2, Item t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  Item peek();
  Item nextNonSpace();
  Item peekNonSpace();

  // Records the error without stopping anything; control returns to the caller, which has to leave
  // by itself.
  void fail(size_t pos, std::string message);
  void unexpected(const Item& item, std::string_view context);
  bool expect(ItemType type, std::string_view context, Item* got);

  void startScope();
  void declare(VariableNode* v);
  void popVars(size_t mark);

  bool parseDefinition();
  // The body of {{define}} or {{block}} up to its {{end}}, with variables of
  // its own, stored as the template `name`.
  bool definitionBody(std::string name, std::string_view open, std::string_view context, size_t open_pos,
                      size_t name_pos);
  void addTree(std::string name, ListNode* root, size_t pos);
  ListNode* itemList(Terminator* term, std::string_view open, size_t open_pos);
  NodePtr textOrAction(Terminator* term);
  NodePtr action(Terminator* term);
  NodePtr branchControl(bool is_with, size_t pos);
  NodePtr rangeControl(size_t pos);
  NodePtr loopControl(const Item& keyword);
  NodePtr templateControl(size_t pos);
  // The call of {{template}} and {{block}}: the name, then the pipeline that
  // gives the called template its dot (optional for {{template}}).
  TemplateNode* templateCall(size_t pos, std::string_view context, bool pipe_required, size_t* name_pos);
  NodePtr blockControl(size_t pos);
  bool templateName(const Item& item, std::string_view context, std::string* name);
  PipeNode* pipeline(std::string_view context, ItemType end);
  void checkPipeline(const PipeNode& pipe, std::string_view context);
  CommandNode* command();
  NodePtr operand();
  NodePtr term();
  NodePtr number(const Item& item);
  // Each call uses up a number, so ".A.B" met when the counter is 7 gives A the number 7 and B the
  // number 8.
  FieldStep step(std::string_view name) { return FieldStep{name, next_step_++}; }

  std::string_view name_;
  std::string_view text_;
  Lexer lex_;
  TreeSet* trees_;
  Arena* arena_;
  // Where this parser stored each named definition, used to place a duplicate error for the text
  // itself, which has no position.
  std::map<std::string, size_t, std::less<>> defined_at_;
  // Pending items are read from the highest index down: the next one is token_[peek_count_ - 1].
  // New items from the lexer go into token_[0].
  Item token_[3];
  int peek_count_ = 0;
  Scope scope_;
  int depth_ = 0;
  bool failed_ = false;
  ParseFailure failure_;
  uint32_t next_step_ = 0;
};

// With nothing pending, the lexer's item lands in token_[0] and the count stays 0, so a following
// backup() finds it there. A lexer error is recorded at this point, which is why unexpected() can
// ignore error items.
Item Parser::nextItem() {
  if (peek_count_ > 0) {
    --peek_count_;
  } else {
    token_[0] = lex_.Next();
    if (token_[0].type == ItemType::kError) fail(token_[0].pos, std::string(token_[0].val));
  }
  return token_[peek_count_];
}

Item Parser::peek() {
  if (peek_count_ > 0) return token_[peek_count_ - 1];
  peek_count_ = 1;
  token_[0] = lex_.Next();
  if (token_[0].type == ItemType::kError) fail(token_[0].pos, std::string(token_[0].val));
  return token_[0];
}

Item Parser::nextNonSpace() {
  Item item;
  do {
    item = nextItem();
  } while (item.type == ItemType::kSpace);
  return item;
}

// Drops the blanks before the item for good. Code that gives meaning to a blank, as between
// arguments, must use peek() or nextItem() instead.
Item Parser::peekNonSpace() {
  Item item = nextNonSpace();
  backup();
  return item;
}

void Parser::fail(size_t pos, std::string message) {
  // Later errors are often consequences of the first, so the first one wins.
  if (failed_) return;
  failed_ = true;
  failure_.pos = pos;
  failure_.message = std::move(message);
}

void Parser::unexpected(const Item& item, std::string_view context) {
  if (item.type == ItemType::kError) return;  // already reported
  fail(item.pos, fmt::format("unexpected {} in {}", DescribeItem(item), context));
}

bool Parser::expect(ItemType type, std::string_view context, Item* got) {
  *got = nextNonSpace();
  if (got->type != type) {
    unexpected(*got, context);
    return false;
  }
  return true;
}

// Slot 0 belongs to "$", so the first variable declared in a tree gets slot 1.
void Parser::startScope() {
  scope_ = Scope{};
  scope_.stack.push_back("$");
  scope_.slots["$"].push_back(0);
}

void Parser::declare(VariableNode* v) {
  v->slot = scope_.stack.size();
  scope_.stack.push_back(v->name);
  scope_.slots[v->name].push_back(v->slot);
}

// Undoes declarations down to a stack size noted earlier, bringing shadowed outer variables back
// into view. The freed slots are handed out again: with a mark of 2, the next variable declared
// gets slot 2.
void Parser::popVars(size_t mark) {
  while (scope_.stack.size() > mark) {
    auto it = scope_.slots.find(scope_.stack.back());
    it->second.pop_back();
    if (it->second.empty()) scope_.slots.erase(it);
    scope_.stack.pop_back();
  }
}

bool Parser::Parse(ParseFailure* failure) {
  startScope();
  auto root = make<ListNode>(size_t{0});
  while (!failed_ && peek().type != ItemType::kEOF) {
    // {{define}} is recognized here alone, at the top level of the text. Deeper down the keyword
    // reaches pipeline(), which rejects it as unexpected.
    if (peek().type == ItemType::kLeftDelim) {
      Item delim = nextItem();
      if (nextNonSpace().type == ItemType::kDefine) {
        if (!parseDefinition()) break;
        continue;
      }
      // Not a definition: the delimiter goes back in front of the item after it, so textOrAction()
      // sees the action from its start.
      backup2(delim);
    }
    Terminator term;
    NodePtr node = textOrAction(&term);
    if (failed_) break;
    // No block is open at this level, so an {{end}} or {{else}} has nothing to close.
    if (term.kind != Terminator::kNone) {
      fail(term.pos, fmt::format("unexpected {}", terminatorText(term)));
      break;
    }
    if (node) root->nodes.push_back(arena_, std::move(node));
  }
  // The text's own tree is added last, after its definitions. npos marks it as having no position.
  // addTree() can fail as well, hence the second test of failed_ rather than an else.
  if (!failed_) addTree(std::string(name_), std::move(root), std::string_view::npos);
  if (failed_) {
    *failure = std::move(failure_);
    return false;
  }
  return true;
}

bool Parser::parseDefinition() {
  constexpr std::string_view kContext = "define clause";
  Item name_item = nextNonSpace();
  std::string name;
  if (!templateName(name_item, kContext, &name)) return false;
  Item delim;
  if (!expect(ItemType::kRightDelim, kContext, &delim)) return false;
  return definitionBody(std::move(name), "{{define}}", kContext, name_item.pos, name_item.pos);
}

bool Parser::definitionBody(std::string name, std::string_view open, std::string_view context, size_t open_pos,
                            size_t name_pos) {
  // Covers both {{define}} and {{block}}, since a block can contain further blocks and so recurse
  // through here.
  Nest nest(this, open_pos);
  if (failed_) return false;
  // The body runs as a template of its own, so it sees "$" but none of the variables around it.
  // The outer scope is put back even when the body failed.
  Scope outer = std::move(scope_);
  startScope();
  Terminator term;
  auto body = itemList(&term, open, open_pos);
  scope_ = std::move(outer);
  if (failed_) return false;
  if (term.kind != Terminator::kEnd) {
    fail(term.pos, fmt::format("unexpected {} in {}", terminatorText(term), context));
    return false;
  }
  addTree(std::move(name), body, name_pos);
  return !failed_;
}

// A name may have one tree with real content. A blank tree gives way to whatever comes later, and
// a blank newcomer never displaces real content; two trees with content are an error.
void Parser::addTree(std::string name, ListNode* root, size_t pos) {
  auto it = trees_->trees.find(name);
  if (it == trees_->trees.end() || isEmptyList(*it->second.root)) {
    if (pos != std::string_view::npos) defined_at_[name] = pos;
    Tree& tree = trees_->trees[name];
    // The name is moved only now because the lookups above still need it.
    tree.name = std::move(name);
    tree.root = std::move(root);
    return;
  }
  if (isEmptyList(*root)) return;
  // The text itself has no position of its own: point at the definition.
  if (pos == std::string_view::npos) pos = defined_at_[name];
  fail(pos, fmt::format("multiple definition of template {}", util::Quote(name)));
}

// Collects nodes until an {{end}} or {{else}} shows up in term, or fails at the end of the text.
// Null means failure; an empty body still gives a list, with no nodes.
ListNode* Parser::itemList(Terminator* term, std::string_view open, size_t open_pos) {
  auto list = make<ListNode>(peekNonSpace().pos);
  while (!failed_ && peekNonSpace().type != ItemType::kEOF) {
    NodePtr node = textOrAction(term);
    // The order of these tests matters: a null node may mean a failure, a terminator or merely a
    // comment, and only the comment lets the loop go on.
    if (failed_) return nullptr;
    if (term->kind != Terminator::kNone) return list;
    if (node) list->nodes.push_back(arena_, std::move(node));
  }
  if (failed_) return nullptr;
  // The opening is named the way the message's own place is, "content:1:4",
  // so both read in the text's numbering.
  const Position at = PositionAt(text_, open_pos);
  // The error is placed at the end of the text, where the {{end}} is missed, while the message
  // names the spot where the block was opened.
  fail(text_.size(), fmt::format("unexpected EOF: {} at {}:{}:{} is not closed by {{{{end}}}}", open, name_,
                                 at.line, at.column));
  return nullptr;
}

// A null result is not in itself an error: comments and terminators give null as well, so callers
// look at failed_ and term.
NodePtr Parser::textOrAction(Terminator* term) {
  Item item = nextNonSpace();
  switch (item.type) {
    case ItemType::kText: return make<TextNode>(item.pos, item.val);
    case ItemType::kLeftDelim: return action(term);
    case ItemType::kComment: return nullptr;
    default: unexpected(item, "input"); return nullptr;
  }
}

NodePtr Parser::action(Terminator* term) {
  Item item = nextNonSpace();
  switch (item.type) {
    case ItemType::kBlock: return blockControl(item.pos);
    case ItemType::kBreak:
    case ItemType::kContinue: return loopControl(item);
    case ItemType::kElse: {
      Item next = peekNonSpace();
      // Set before the closing delimiter is checked, so term can hold kElse although parsing
      // failed. Callers test failed_ first.
      term->kind = Terminator::kElse;
      term->pos = item.pos;
      if (next.type == ItemType::kIf || next.type == ItemType::kWith) {
        term->else_next = next.type;  // left pending for the caller
        return nullptr;
      }
      Item delim;
      expect(ItemType::kRightDelim, "else", &delim);
      return nullptr;
    }
    case ItemType::kEnd: {
      Item delim;
      if (expect(ItemType::kRightDelim, "end", &delim)) {
        term->kind = Terminator::kEnd;
        term->pos = item.pos;
      }
      return nullptr;
    }
    case ItemType::kIf: return branchControl(false, item.pos);
    case ItemType::kRange: return rangeControl(item.pos);
    case ItemType::kTemplate: return templateControl(item.pos);
    case ItemType::kWith: return branchControl(true, item.pos);
    default: break;
  }
  // Not a control keyword, so the item is the first of a pipeline, which has to read it again.
  backup();
  if (failed_) return nullptr;
  auto pipe = pipeline("command", ItemType::kRightDelim);
  if (!pipe) return nullptr;
  auto action = make<ActionNode>(pipe->pos, pipe->end);
  action->pipe = std::move(pipe);
  return action;
}

// Parses the whole chain in a loop, so "else if" clauses use up one nesting level together,
// however many there are.
NodePtr Parser::branchControl(bool is_with, size_t pos) {
  Nest nest(this, pos);
  if (failed_) return nullptr;
  auto node = make<BranchNode>(pos, pos);
  size_t mark = scope_.stack.size();
  std::string_view open = is_with ? "{{with}}" : "{{if}}";
  size_t clause_pos = pos;
  while (true) {
    BranchClause clause;
    clause.is_with = is_with;
    clause.pipe = pipeline(is_with ? "with" : "if", ItemType::kRightDelim);
    if (!clause.pipe) return nullptr;
    // Two marks are kept. Variables of a clause's body are dropped after that body, but those
    // declared in its pipeline stay until {{end}}, so in "{{if $x := .A}}..{{else if $x}}" the
    // second clause can read $x.
    size_t after_pipe = scope_.stack.size();
    Terminator term;
    clause.list = itemList(&term, open, clause_pos);
    if (!clause.list) return nullptr;
    popVars(after_pipe);
    node->clauses.push_back(arena_, std::move(clause));
    if (term.kind == Terminator::kEnd) {
      node->end = term.pos;
      break;
    }
    if (term.else_next == ItemType::kIf || term.else_next == ItemType::kWith) {
      // Takes the keyword that action() left pending; what follows it is the next clause's
      // pipeline.
      Item keyword = nextNonSpace();
      is_with = keyword.type == ItemType::kWith;
      clause_pos = keyword.pos;
      continue;
    }
    Terminator last;
    node->else_list = itemList(&last, open, pos);
    if (!node->else_list) return nullptr;
    if (last.kind != Terminator::kEnd) {
      fail(last.pos, fmt::format("expected end; found {}", terminatorText(last)));
      return nullptr;
    }
    node->end = last.pos;
    break;
  }
  popVars(mark);
  return node;
}

NodePtr Parser::rangeControl(size_t pos) {
  Nest nest(this, pos);
  if (failed_) return nullptr;
  auto node = make<RangeNode>(pos, pos);
  size_t mark = scope_.stack.size();
  node->pipe = pipeline("range", ItemType::kRightDelim);
  if (!node->pipe) return nullptr;
  size_t after_pipe = scope_.stack.size();
  Terminator term;
  // Raised for the body only. The {{else}} part runs no iterations, so a {{break}} there belongs
  // to an enclosing range or is an error.
  ++scope_.range_depth;
  node->list = itemList(&term, "{{range}}", pos);
  --scope_.range_depth;
  if (!node->list) return nullptr;
  popVars(after_pipe);
  if (term.kind == Terminator::kElse) {
    // A range takes only a plain {{else}}. The pending keyword is read to give the error its
    // position.
    if (term.else_next != ItemType::kEOF) {
      Item keyword = nextNonSpace();
      fail(keyword.pos, fmt::format("unexpected {} after {{{{else}}}} in {{{{range}}}}", DescribeItem(keyword)));
      return nullptr;
    }
    Terminator last;
    node->else_list = itemList(&last, "{{range}}", pos);
    if (!node->else_list) return nullptr;
    if (last.kind != Terminator::kEnd) {
      fail(last.pos, fmt::format("expected end; found {}", terminatorText(last)));
      return nullptr;
    }
    // From here on the terminator is the {{end}} in both cases, so node->end is taken from the
    // right one.
    term = last;
  }
  node->end = term.pos;
  popVars(mark);
  return node;
}

NodePtr Parser::loopControl(const Item& keyword) {
  bool is_break = keyword.type == ItemType::kBreak;
  std::string_view context = is_break ? "{{break}}" : "{{continue}}";
  Item delim;
  if (!expect(ItemType::kRightDelim, context, &delim)) return nullptr;
  // The depth is zero inside a {{define}} or {{block}} body even when that body stands within a
  // range, so a loop can't be left from a template it calls.
  if (scope_.range_depth == 0) {
    fail(keyword.pos, fmt::format("{} outside {{{{range}}}}", context));
    return nullptr;
  }
  return make<Node>(is_break ? NodeType::kBreak : NodeType::kContinue, keyword.pos,
                                keyword.pos + keyword.val.size());
}

bool Parser::templateName(const Item& item, std::string_view context, std::string* name) {
  if (item.type != ItemType::kString && item.type != ItemType::kRawString) {
    unexpected(item, context);
    return false;
  }
  if (!UnquoteString(item.val, name)) {
    fail(item.pos, fmt::format("invalid quoted string {}", item.val));
    return false;
  }
  return true;
}

TemplateNode* Parser::templateCall(size_t pos, std::string_view context, bool pipe_required, size_t* name_pos) {
  Item name_item = nextNonSpace();
  *name_pos = name_item.pos;
  // The node's end covers the name but not the pipeline after it.
  auto node = make<TemplateNode>(pos, name_item.pos + name_item.val.size());
  std::string name;
  if (!templateName(name_item, context, &name)) return nullptr;
  node->name = intern(std::move(name));
  // With an optional pipeline, a closing delimiter right after the name ends the call and pipe
  // stays null. When it is required, pipeline() reports the missing value.
  if (!pipe_required) {
    Item next = nextNonSpace();
    if (failed_) return nullptr;
    if (next.type == ItemType::kRightDelim) return node;
    backup();
  }
  node->pipe = pipeline(context, ItemType::kRightDelim);
  if (!node->pipe) return nullptr;
  return node;
}

NodePtr Parser::templateControl(size_t pos) {
  size_t name_pos;
  return templateCall(pos, "template clause", false, &name_pos);
}

// {{block "name" pipeline}} body {{end}}: defines the template and calls it.
NodePtr Parser::blockControl(size_t pos) {
  constexpr std::string_view kContext = "block clause";
  size_t name_pos;
  // The call comes first, so its pipeline is read in the surrounding scope and can use variables
  // that the body can't see.
  TemplateNode* node = templateCall(pos, kContext, true, &name_pos);
  if (!node) return nullptr;
  if (!definitionBody(std::string(node->name), "{{block}}", kContext, pos, name_pos)) return nullptr;
  return node;
}

// Reads optional declarations, then commands up to the given end item. That end is consumed, and
// pipe->end is set to its position.
PipeNode* Parser::pipeline(std::string_view context, ItemType end) {
  auto pipe = make<PipeNode>(peekNonSpace().pos);
  if (failed_) return nullptr;
  std::vector<Item> decls;
  while (true) {
    Item v = peekNonSpace();
    if (v.type != ItemType::kVariable) break;
    nextItem();
    // Blanks are items, so telling "$x := 1" from "$x 1" needs three items
    // of look-ahead.
    Item after = peek();
    Item next = peekNonSpace();
    if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
      pipe->is_assign = next.type == ItemType::kAssign;
      nextNonSpace();
      decls.push_back(v);
      break;
    }
    if (next.type == ItemType::kChar && next.val == ",") {
      nextNonSpace();
      decls.push_back(v);
      // Only range takes two variables, as in "$i, $v := .List". After the first comma decls holds
      // one entry and the loop goes on; a comma after the second makes two and fails.
      if (context == "range" && decls.size() < 2) {
        ItemType t = peekNonSpace().type;
        if (t == ItemType::kVariable || t == ItemType::kRightDelim || t == ItemType::kRightParen) continue;
        fail(v.pos, "range can only initialize variables");
        return nullptr;
      }
      fail(v.pos, fmt::format("too many declarations in {}", context));
      return nullptr;
    }
    // No declaration after all, so the variable is the first operand. For "$x 1" the buffer gets
    // back $x, the blank and 1; for "$x|f" it gets $x and the pipe. Losing the blank would make
    // "$x .A" read as "$x.A".
    if (after.type == ItemType::kSpace) {
      backup3(v, after);
    } else {
      backup2(v);
    }
    break;
  }
  while (true) {
    Item item = nextNonSpace();
    if (failed_) return nullptr;
    if (item.type == end) {
      pipe->end = item.pos;
      checkPipeline(*pipe, context);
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
        backup();
        auto cmd = command();
        if (!cmd) return nullptr;
        pipe->cmds.push_back(arena_, std::move(cmd));
        break;
      }
      default: unexpected(item, context); return nullptr;
    }
  }
  // Declared variables come into scope after their pipeline, so "$x := $x"
  // reads an outer $x.
  for (const Item& v : decls) {
    auto node = make<VariableNode>(v.pos, v.pos + v.val.size());
    node->name = v.val;
    if (pipe->is_assign) {
      auto it = scope_.slots.find(v.val);
      if (it == scope_.slots.end()) {
        fail(v.pos, fmt::format("undefined variable {}", util::Quote(v.val)));
        return nullptr;
      }
      // An assignment writes to the innermost variable of that name and creates no slot, so the
      // change outlasts the current block if the variable was declared outside it.
      node->slot = it->second.back();
    } else {
      declare(node);
    }
    pipe->decl.push_back(arena_, std::move(node));
  }
  return pipe;
}

void Parser::checkPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) {
    fail(pipe.pos, fmt::format("missing value for {}", context));
    return;
  }
  for (size_t i = 1; i < pipe.cmds.size(); ++i) {
    // A later stage receives the previous result, so it can't start with a literal, dot or nil.
    // args[0] exists because command() rejects empty commands. Stages are counted from 1: in
    // "print 1 | 2" the second command has i = 1 and is reported as stage 2.
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::kBool:
      case NodeType::kDot:
      case NodeType::kNil:
      case NodeType::kNumber:
      case NodeType::kString:
        fail(pipe.cmds[i]->pos, fmt::format("non executable command in pipeline stage {}", i + 1));
        return;
      default: break;
    }
  }
}

// Gathers operands separated by blanks. A closing delimiter or parenthesis is pushed back for
// pipeline(), while a "|" is consumed, leaving the next command's first item pending.
CommandNode* Parser::command() {
  auto cmd = make<CommandNode>(peekNonSpace().pos);
  while (true) {
    peekNonSpace();
    NodePtr arg = operand();
    if (failed_) return nullptr;
    // Null without a failure means that no operand starts here, as after the blank in "{{.A }}".
    // The item that stopped it was pushed back and is judged below.
    if (arg) {
      cmd->end = arg->end;
      cmd->args.push_back(arena_, std::move(arg));
    }
    Item item = nextItem();
    if (item.type == ItemType::kSpace) continue;
    if (item.type == ItemType::kRightDelim || item.type == ItemType::kRightParen) {
      backup();
      break;
    }
    if (item.type == ItemType::kPipe) {
      ItemType t = peekNonSpace().type;
      if (t == ItemType::kRightDelim || t == ItemType::kRightParen) {
        fail(item.pos, "missing command after |");
        return nullptr;
      }
      break;
    }
    unexpected(item, "operand");
    return nullptr;
  }
  if (cmd->args.empty()) {
    fail(cmd->pos, "empty command");
    return nullptr;
  }
  return cmd;
}

NodePtr Parser::operand() {
  NodePtr node = term();
  if (!node || failed_) return node;
  // peek() keeps blanks, and that is what separates ".A.B", one operand with two steps, from ".A
  // .B", two arguments.
  if (peek().type != ItemType::kField) return node;
  ArenaVec<FieldStep> steps;
  size_t end = node->end;
  size_t field_pos = peek().pos;
  while (peek().type == ItemType::kField) {
    Item field = nextItem();
    // The item's text includes the dot, so ".Name" is stored as "Name".
    steps.push_back(arena_, step(field.val.substr(1)));
    end = field.pos + field.val.size();
  }
  switch (node->type) {
    case NodeType::kField: {
      auto* f = static_cast<FieldNode*>(node);
      // term() has already put the first step into the node, so the others are appended: for
      // ".A.B.C" the node holds A, and B and C are added here.
      for (const FieldStep& step : steps) f->steps.push_back(arena_, step);
      f->end = end;
      return node;
    }
    case NodeType::kVariable: {
      auto* v = static_cast<VariableNode*>(node);
      // Copies only the array's pointer and sizes; the elements are shared in the arena. That
      // works because the local array is not used again.
      v->steps = steps;
      v->end = end;
      return node;
    }
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      fail(field_pos, fmt::format("unexpected . after term {}",
                                     util::Quote(text_.substr(node->pos, node->end - node->pos))));
      return nullptr;
    // Function names and parenthesized pipelines have no steps of their own, so they are wrapped
    // in a chain node.
    default: {
      auto chain = make<ChainNode>(node->pos, end);
      chain->operand = std::move(node);
      chain->steps = steps;
      return chain;
    }
  }
}

// Null has two meanings: with failed_ set it is an error, otherwise the item can't start an
// operand and has been pushed back for the caller.
NodePtr Parser::term() {
  Item item = nextNonSpace();
  size_t end = item.pos + item.val.size();
  switch (item.type) {
    case ItemType::kIdentifier: {
      const Builtin* func = LookupBuiltin(item.val);
      if (!func) {
        fail(item.pos, fmt::format("function {} not defined", util::Quote(item.val)));
        return nullptr;
      }
      return make<IdentifierNode>(item.pos, end, item.val, func);
    }
    case ItemType::kDot: return make<Node>(NodeType::kDot, item.pos, end);
    case ItemType::kNil: return make<Node>(NodeType::kNil, item.pos, end);
    case ItemType::kVariable: {
      auto it = scope_.slots.find(item.val);
      if (it == scope_.slots.end()) {
        fail(item.pos, fmt::format("undefined variable {}", util::Quote(item.val)));
        return nullptr;
      }
      auto v = make<VariableNode>(item.pos, end);
      v->name = item.val;
      // The innermost declaration wins, so an inner $x hides an outer one.
      v->slot = it->second.back();
      return v;
    }
    case ItemType::kField: {
      auto f = make<FieldNode>(item.pos, end);
      f->steps.push_back(arena_, step(item.val.substr(1)));
      return f;
    }
    case ItemType::kBool: {
      auto b = make<LiteralNode>(NodeType::kBool, item.pos, end);
      b->value = literal(Value::Bool(item.val == "true"));
      return b;
    }
    case ItemType::kCharConstant:
    case ItemType::kNumber: return number(item);
    case ItemType::kLeftParen: {
      Nest nest(this, item.pos);
      if (failed_) return nullptr;
      auto pipe = pipeline("parenthesized pipeline", ItemType::kRightParen);
      if (pipe) {
        // Widens the range to take in both parentheses, so error messages can quote the full
        // source. For "(.A)" at offset 5 the pipeline gives 6 to 8, and this makes it 5 to 9.
        pipe->pos = item.pos;
        pipe->end += 1;  // the closing parenthesis
      }
      return pipe;
    }
    case ItemType::kString:
    case ItemType::kRawString: {
      std::string s;
      if (!UnquoteString(item.val, &s)) {
        fail(item.pos, fmt::format("invalid quoted string {}", item.val));
        return nullptr;
      }
      auto lit = make<LiteralNode>(NodeType::kString, item.pos, end);
      lit->value = literal(Value::String(std::move(s)));
      return lit;
    }
    default: break;
  }
  backup();
  return nullptr;
}

NodePtr Parser::number(const Item& item) {
  auto lit = make<LiteralNode>(NodeType::kNumber, item.pos, item.pos + item.val.size());
  std::string_view text = item.val;
  if (item.type == ItemType::kCharConstant) {
    char32_t r;
    if (!UnquoteChar(text, &r)) {
      fail(item.pos, fmt::format("malformed character constant: {}", text));
      return nullptr;
    }
    // A character constant is an integer holding its code point: 'a' becomes 97.
    lit->value = literal(Value::Int(static_cast<int64_t>(r)));
    return lit;
  }
  if (auto i = util::ParseInt(text); i.ok()) {
    lit->value = literal(Value::Int(*i));
    return lit;
  }
  // Not a whole number: a decimal or hexadecimal floating-point one.
  std::string digits;
  bool neg = false;
  size_t k = 0;
  // The sign and the 0x prefix are taken off by hand because std::from_chars accepts neither a
  // leading "+" nor "0x". Underscores are dropped as well, so "-1_000.5" becomes "1000.5" with neg
  // set, and the value is -1000.5.
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) neg = text[k++] == '-';
  bool hex = text.substr(k).starts_with("0x") || text.substr(k).starts_with("0X");
  if (hex) k += 2;
  for (; k < text.size(); ++k) {
    if (text[k] != '_') digits.push_back(text[k]);
  }
  double f = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), f,
                             hex ? std::chars_format::hex : std::chars_format::general);
  // The whole text must be used up, and a value out of double's range is an error too. A
  // hexadecimal float needs its p exponent, which from_chars would let pass if absent: "0x1.8p3"
  // gives 1.5 * 8 = 12, while "0x1.8" is refused.
  if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() ||
      (hex && digits.find_first_of("pP") == std::string::npos)) {
    fail(item.pos, fmt::format("illegal number syntax: {}", util::Quote(text)));
    return nullptr;
  }
  lit->value = literal(Value::Float(neg ? -f : f));
  return lit;
}

}  // namespace

// Returns false with failure filled in when the text is malformed; on success failure is left
// untouched. The trees keep views into text, so the caller must keep it alive as long as they are
// used.
bool ParseTemplate(std::string_view name, std::string_view text, TreeSet* trees,
                   ParseFailure* failure) {
  Parser parser(name, text, trees);
  return parser.Parse(failure);
}

}  // namespace talvex::templating::text
