#include "templating/text/exec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "templating/text/copy_bytes.h"
#include "templating/text/funcs.h"
#include "util/format.h"

namespace talvex::templating::text {

namespace {

const Value kNilValue;

// Most arguments that a test takes where they stand, without copies.
constexpr size_t kMaxDirectArgs = 8;

// The small steps that every statement takes are marked always_inline:
// kept inline wherever they are taken, whatever the compiler estimates of
// the callers' size.

// IsTrue, with the kinds usual in a test answered inline.
[[gnu::always_inline]] inline bool truth(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil: return false;
    case Value::Kind::kBool: return v.AsBool();
    case Value::Kind::kInt: return v.AsInt() != 0;
    case Value::Kind::kString: return !v.AsString().empty();
    case Value::Kind::kList: return v.ListSize() != 0;
    default: return IsTrue(v);
  }
}

// Whether the value may hold other values, which an assignment to it
// would then free while it copies one of them.
bool holdsValues(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kList:
    case Value::Kind::kMap:
    case Value::Kind::kRecord:
    case Value::Kind::kFunc: return true;
    default: return false;
  }
}

// An argument that names a value without computing one: evaluating it
// changes no variable, so the values of arguments before it stay where
// they are.
bool namesValue(const Node& node) {
  switch (node.type) {
    case NodeType::kField:
    case NodeType::kVariable:
    case NodeType::kDot:
    case NodeType::kNil:
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString: return true;
    default: return false;
  }
}

class Executor {
 public:
  Executor(const TreeSet& trees, std::string_view source, const ExecLimits& limits,
           std::string* out)
      : trees_(trees),
        source_(source),
        limits_(limits),
        out_(out),
        out_start_(out->size()),
        steps_left_(limits.max_steps),
        over_(limits.output_used > limits.max_output) {
    // The output may reach out_end_; past it the limit has been crossed.
    const size_t room = over_ ? 0 : limits.max_output - limits.output_used;
    out_end_ = room > SIZE_MAX - out_start_ ? SIZE_MAX : out_start_ + room;
  }

  bool Run(const Tree& tree, const Value& data, ExecFailure* failure) {
    tree_ = &tree;
    vars_.emplace_back(data);  // $
    const Flow flow = walkList(data, *tree.root);
    flush();
    if (flow == Flow::kFail) {
      *failure = std::move(failure_);
      return false;
    }
    return true;
  }

 private:
  enum class Flow { kNext, kBreak, kContinue, kFail };

  // Counts one level of nesting for as long as it lives.
  class Depth {
   public:
    Depth(Executor* e, const Node& at) : e_(e) {
      if (++e_->depth_ > e_->limits_.max_depth) {
        ok_ = e_->fail(at, at.pos,
                       fmt::format("exceeded maximum template depth ({} nested template calls and "
                                   "blocks)",
                                   e_->limits_.max_depth));
      }
    }
    ~Depth() { --e_->depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    bool ok() const { return ok_; }

   private:
    Executor* e_;
    bool ok_ = true;
  };

  bool fail(const Node& at, size_t pos, const std::string& reason);
  // Both run for every statement and command: the passing check is inline,
  // the failure out of line.
  [[gnu::always_inline]] bool tick(const Node& at) {
    if (steps_left_ == 0) [[unlikely]]
      return stepsExceeded(at);
    --steps_left_;
    return true;
  }
  [[gnu::always_inline]] bool checkOutput(const Node& at) {
    if (!over_ && outputSize() <= out_end_) [[likely]]
      return true;
    return outputExceeded(at);
  }
  bool stepsExceeded(const Node& at);

  // The output is gathered in a buffer of the executor's and handed to
  // *out_ in large pieces: appending a short piece to a std::string costs
  // a call and several checks, and a text's output is mostly short pieces.
  [[gnu::always_inline]] void emit(std::string_view s) {
    if (s.size() <= static_cast<size_t>(kBufferSize - buffered_)) [[likely]] {
      CopyBytes(buffer_ + buffered_, s.data(), s.size());
      buffered_ += s.size();
      return;
    }
    flush();
    if (s.size() >= kBufferSize) {
      out_->append(s);
    } else {
      std::copy(s.begin(), s.end(), buffer_);
      buffered_ = s.size();
    }
  }
  // Before anything that reads or writes *out_ itself.
  void flush() {
    out_->append(buffer_, buffered_);
    buffered_ = 0;
  }
  size_t outputSize() const { return out_->size() + buffered_; }
  bool outputExceeded(const Node& at);

  // The statements; each but walkList is kept out of line, so that the
  // others do not pay for its locals.
  Flow walkList(const Value& dot, const ListNode& list);
  [[gnu::noinline]] Flow walkAction(const Value& dot, const ActionNode& node);
  [[gnu::noinline]] Flow walkBranch(const Value& dot, const BranchNode& node);
  // The chosen body of an if or with, whose variables end with it at mark.
  Flow walkBody(const Value& dot, const BranchNode& node, const ListNode& body, size_t mark);
  [[gnu::noinline]] Flow walkRange(const Value& dot, const RangeNode& node);
  [[gnu::noinline]] Flow walkTemplate(const Value& dot, const TemplateNode& node);
  // Whether the value that a range's pipeline names lies where no
  // assignment can free it: in the dot (the data, an element of a range
  // around this one, or a value held by the if, with or template call
  // that the range is in), or in an element that a variable names, or
  // below the $ of the template, which holds a copy of the dot it began
  // with. Naming one changes nothing, so asking after evaluating it is
  // the same as asking before.
  bool lasting(const PipeNode& pipe) const;

  // Every evaluation gives *ref, the value where it already is (the dot, a
  // variable, a field of either, a literal, a test's answer) or else
  // *holder, which receives it: a value used at once (printed, tested,
  // compared) is then not copied. *ref is never a part of what *holder
  // held before, so that *holder may be assigned from it, and it lasts
  // until the next evaluation, which may change the variables.
  bool evalPipelineRef(const Value& dot, const PipeNode& pipe, const Value** ref, Value* holder);
  // The same without setting the pipeline's variables.
  bool evalCommandsRef(const Value& dot, const PipeNode& pipe, const Value** ref, Value* holder);
  bool evalCommandRef(const Value& dot, const CommandNode& cmd, const Value* final,
                      const Value** ref, Value* holder);
  bool evalArgRef(const Value& dot, const Node& node, const Value** ref, Value* holder);
  bool chainRef(const Value& dot, const ChainNode& chain, bool has_args, const Value** ref,
                Value* holder);
  bool evalFunctionRef(const Value& dot, const IdentifierNode& ident, const CommandNode* cmd,
                       const Value* final, const Value** ref, Value* holder);
  // The same into a value of its own.
  bool evalPipeline(const Value& dot, const PipeNode& pipe, Value* result);
  // *ref is the field inside receiver.
  [[gnu::always_inline]] bool fieldRef(const Value& receiver, const Node& node,
                                       const ArenaVec<FieldStep>& steps, bool has_args,
                                       const Value** ref) {
    // The usual path, names in records of the layouts met here before,
    // taken without a call.
    const Value* cur = &receiver;
    size_t i = 0;
    if (!has_args) {
      for (; i < steps.size() && cur->kind() == Value::Kind::kRecord; ++i) {
        const uint32_t id = steps[i].id;
        if (id >= hints_.size()) break;
        const RecordData& record = cur->AsRecord();
        const FieldHint& hint = hints_[id];
        if (!hinted(hint, record)) break;
        cur = &record.value(hint.index);
      }
      if (i == steps.size()) {
        *ref = cur;
        return true;
      }
    }
    return fieldPath(*cur, node, steps, i, has_args, ref);
  }
  // The same from step `from` on.
  bool fieldPath(const Value& receiver, const Node& node, const ArenaVec<FieldStep>& steps,
                 size_t from, bool has_args, const Value** ref);
  // evalPipelineRef and evalArgRef, the usual cases taken without the
  // layers between: a pipeline of one command that declares nothing, an
  // argument that is a variable or a literal.
  bool pipeRef(const Value& dot, const PipeNode& pipe, const Value** ref, Value* holder) {
    if (pipe.cmds.size() != 1 || !pipe.decl.empty()) return evalPipelineRef(dot, pipe, ref, holder);
    return commandRef(dot, *pipe.cmds[0], ref, holder);
  }
  // evalCommandRef of a command given no value of a stage before, the
  // usual ones (a test, a variable, a literal) dispatched here.
  bool commandRef(const Value& dot, const CommandNode& cmd, const Value** ref, Value* holder) {
    const Node& first = *cmd.args[0];
    switch (first.type) {
      case NodeType::kIdentifier:
        if (!tick(cmd)) return false;
        return evalFunctionRef(dot, static_cast<const IdentifierNode&>(first), &cmd, nullptr, ref,
                               holder);
      case NodeType::kVariable:
      case NodeType::kBool:
      case NodeType::kNumber:
      case NodeType::kString:
        if (cmd.args.size() != 1) break;
        if (!tick(cmd)) return false;
        return argRef(dot, first, ref, holder);
      default: break;
    }
    return evalCommandRef(dot, cmd, nullptr, ref, holder);
  }
  bool argRef(const Value& dot, const Node& node, const Value** ref, Value* holder) {
    switch (node.type) {
      case NodeType::kVariable: return variableRef(static_cast<const VariableNode&>(node), false, ref);
      case NodeType::kBool:
      case NodeType::kNumber:
      case NodeType::kString: *ref = static_cast<const LiteralNode&>(node).value; return true;
      default: return evalArgRef(dot, node, ref, holder);
    }
  }
  // One step from *cur, which becomes the field, when the step's hint does
  // not apply; invoked: the step is given arguments.
  bool searchField(const Node& node, const FieldStep& step, bool invoked, const Value** cur);
  // The parts of evalFunctionRef: and / or, the tests on their
  // arguments' values where they stand, any other function on copies.
  bool wrongArgCount(const Node& at, const Builtin& fn, int given);
  bool logicRef(const Value& dot, const Builtin& fn, std::span<const NodePtr> args,
                const Value* final, const Value** ref, Value* holder);
  bool testRef(const Node& at, const Builtin& fn, std::span<const Value* const> values,
               const Value** ref);
  bool callRef(const Value& dot, const Node& at, const Builtin& fn, std::span<const NodePtr> args,
               const Value* final, const Value** ref, Value* holder);
  // Fails where a command that is not a function is given arguments.
  bool notAFunction(const CommandNode& cmd, const Value* final) {
    if (cmd.args.size() <= 1 && !final) [[likely]]
      return true;
    return argumentsToNonFunction(cmd);
  }
  bool argumentsToNonFunction(const CommandNode& cmd);
  [[gnu::always_inline]] bool lookupVar(const VariableNode& v, const Value** value) {
    const size_t at = frame_ + v.slot;
    if (at >= vars_.size()) [[unlikely]]
      return undefinedVar(v);
    *value = vars_[at].get();
    return true;
  }
  bool undefinedVar(const VariableNode& v);
  // The variable's value, or the field its steps name in it.
  [[gnu::always_inline]] bool variableRef(const VariableNode& var, bool has_args, const Value** ref) {
    const Value* value = nullptr;
    if (!lookupVar(var, &value)) return false;
    if (var.steps.empty()) {
      *ref = value;
      return true;
    }
    return fieldRef(*value, var, var.steps, has_args, ref);
  }
  // Both assign in place, a copy or a move, rather than through a copy.
  void setVar(size_t slot, const Value& value);
  void setVar(size_t slot, Value&& value);
  // Makes the variable name elem, which must outlast it or the next
  // assignment to it.
  void nameVar(size_t slot, const Value& elem) {
    const size_t at = frame_ + slot;
    if (at >= vars_.size()) {
      if (at > vars_.size()) vars_.resize(at);
      vars_.emplace_back();
    }
    vars_[at].elem = &elem;
  }
  // Ends the variables from mark on.
  void dropVars(size_t mark) {
    while (vars_.size() > mark) vars_.pop_back();
  }
  // *v into *to: moved when it is the holder, copied otherwise.
  static void take(Value* to, const Value* v, Value* holder);

  const TreeSet& trees_;
  std::string_view source_;
  const ExecLimits& limits_;
  std::string* out_;
  static constexpr size_t kBufferSize = 4096;
  char buffer_[kBufferSize];  // its first buffered_ bytes
  size_t buffered_ = 0;
  size_t out_start_;
  size_t out_end_;
  uint64_t steps_left_;  // of limits_.max_steps
  bool over_;            // the earlier texts alone exceed the output limit
  const Tree* tree_ = nullptr;
  // A variable holds its value itself, or names an element of the value
  // ranged over, which lives as long as the range: an iteration then
  // copies no element. What own holds while elem is set is never read.
  struct Var {
    Var() = default;
    explicit Var(const Value& v) : own(v) {}
    explicit Var(Value&& v) : own(std::move(v)) {}
    const Value* get() const { return elem ? elem : &own; }
    Value own;
    const Value* elem = nullptr;
  };
  std::vector<Var> vars_;
  // Where a field step (by its id) last found its field: in records of
  // layout number `layout` (1 and up; 0 for none yet), at index. A hint
  // is 4 bytes, as a template of many steps has one per field step; the
  // layouts themselves are held in layouts_, which keeps each address
  // from passing to another layout while a hint names it. Templates meet
  // few layouts: past kMaxLayouts, or past kMaxIndex fields, a step simply
  // searches by name.
  struct FieldHint {
    uint32_t layout : 8 = 0;
    uint32_t index : 24 = 0;
  };
  std::vector<FieldHint> hints_;
  static constexpr size_t kMaxLayouts = 64;
  static constexpr size_t kMaxIndex = (size_t{1} << 24) - 1;
  std::vector<std::shared_ptr<const RecordLayout>> layouts_;
  // Whether hint names the layout of record.
  [[gnu::always_inline]] bool hinted(const FieldHint& hint, const RecordData& record) const {
    return hint.layout != 0 && layouts_[hint.layout - 1].get() == record.layout.get() &&
           hint.index < record.size();
  }
  // The number of record's layout for a hint, 0 when there are too many.
  uint32_t layoutNumber(const RecordData& record) {
    for (size_t n = layouts_.size(); n > 0; --n)
      if (layouts_[n - 1].get() == record.layout.get()) return static_cast<uint32_t>(n);
    if (layouts_.size() == kMaxLayouts) return 0;
    layouts_.push_back(record.layout);
    return static_cast<uint32_t>(layouts_.size());
  }
  // The arguments of the function calls under way, each call's above its
  // caller's, so that a call allocates nothing of its own.
  std::vector<Value> args_;
  size_t frame_ = 0;  // where the current template's variables start in vars_
  int depth_ = 0;
  // What the tests (eq, not, ...) answer, named rather than made for each.
  const Value true_ = Value::Bool(true);
  const Value false_ = Value::Bool(false);
  bool failed_ = false;
  ExecFailure failure_;
};

bool Executor::fail(const Node& at, size_t pos, const std::string& reason) {
  if (failed_) return false;
  failed_ = true;
  // The failing piece of source, cut after twenty characters.
  std::string_view context = source_.substr(at.pos, at.end - at.pos);
  size_t n = 0;
  size_t chars = 0;
  while (n < context.size() && chars < 20) {
    size_t len;
    util::DecodeRune(context, n, &len);
    n += len;
    ++chars;
  }
  std::string shown(context.substr(0, n));
  if (n < context.size()) shown += "...";
  failure_.pos = pos;
  failure_.message = fmt::format("executing {} at <{}>: {}", util::Quote(tree_->name), shown, reason);
  return false;
}

bool Executor::stepsExceeded(const Node& at) {
  return fail(at, at.pos, fmt::format("execution stopped after {} steps", limits_.max_steps));
}

bool Executor::outputExceeded(const Node& at) {
  if (limits_.output_used == 0) return fail(at, at.pos, fmt::format("output exceeds {} bytes", limits_.max_output));
  return fail(at, at.pos,
              fmt::format("output exceeds {} bytes, counting the {} bytes of the texts before this one",
                          limits_.max_output, limits_.output_used));
}

Executor::Flow Executor::walkList(const Value& dot, const ListNode& list) {
  // Each statement is dispatched here, a text written at once.
  for (const NodePtr& node : list.nodes) {
    if (!tick(*node)) return Flow::kFail;
    Flow flow;
    switch (node->type) {
      case NodeType::kText:
        emit(static_cast<const TextNode&>(*node).text);
        if (!checkOutput(*node)) return Flow::kFail;
        continue;
      case NodeType::kAction: flow = walkAction(dot, static_cast<const ActionNode&>(*node)); break;
      case NodeType::kBranch: flow = walkBranch(dot, static_cast<const BranchNode&>(*node)); break;
      case NodeType::kRange: flow = walkRange(dot, static_cast<const RangeNode&>(*node)); break;
      case NodeType::kTemplate:
        flow = walkTemplate(dot, static_cast<const TemplateNode&>(*node));
        break;
      case NodeType::kBreak: return Flow::kBreak;
      case NodeType::kContinue: return Flow::kContinue;
      default: fail(*node, node->pos, "unknown node"); return Flow::kFail;
    }
    if (flow != Flow::kNext) return flow;
  }
  return Flow::kNext;
}

Executor::Flow Executor::walkAction(const Value& dot, const ActionNode& node) {
  const PipeNode& pipe = *node.pipe;
  Value holder;
  const Value* ref;
  if (!pipeRef(dot, pipe, &ref, &holder)) return Flow::kFail;
  if (!pipe.decl.empty()) return Flow::kNext;
  const Value& v = *ref;
  if (v.kind() == Value::Kind::kString) {
    emit(v.AsString());
  } else if (v.is_nil()) {
    emit("<no value>");
  } else if (v.kind() == Value::Kind::kFunc) {
    // A function is for "call"; printing it would show only an address.
    fail(node, node.pos,
         fmt::format("can't print {{{{{}}}}} of type {}",
                     source_.substr(node.pos, node.end - node.pos), v.TypeName()));
    return Flow::kFail;
  } else {
    flush();
    AppendDefault(out_, v);
  }
  return checkOutput(node) ? Flow::kNext : Flow::kFail;
}

Executor::Flow Executor::walkBranch(const Value& dot, const BranchNode& node) {
  const size_t mark = vars_.size();
  for (const BranchClause& clause : node.clauses) {
    Value holder;
    const Value* v;
    if (!pipeRef(dot, *clause.pipe, &v, &holder)) return Flow::kFail;
    if (!truth(*v)) continue;
    if (!clause.is_with) return walkBody(dot, node, *clause.list, mark);
    // The new dot must outlast whatever the body assigns.
    Value chosen;
    take(&chosen, v, &holder);
    return walkBody(chosen, node, *clause.list, mark);
  }
  if (node.else_list) return walkBody(dot, node, *node.else_list, mark);
  dropVars(mark);
  return Flow::kNext;
}

Executor::Flow Executor::walkBody(const Value& dot, const BranchNode& node, const ListNode& body,
                                  size_t mark) {
  Depth depth(this, node);
  if (!depth.ok()) return Flow::kFail;
  const Flow flow = walkList(dot, body);
  dropVars(mark);
  return flow;
}

Executor::Flow Executor::walkRange(const Value& dot, const RangeNode& node) {
  const size_t mark = vars_.size();
  const PipeNode& pipe = *node.pipe;
  const auto& decl = pipe.decl;
  // The value must outlast whatever the body assigns: a copy of it,
  // unless it stays where it is anyway.
  Value holder;
  const Value* ref;
  if (!evalCommandsRef(dot, pipe, &ref, &holder)) return Flow::kFail;
  if (ref != &holder && !lasting(pipe)) {
    holder = *ref;
    ref = &holder;
  }
  const Value& val = *ref;
  // The variables hold the value itself only where nothing is iterated
  // (set below); otherwise each iteration sets them before they are read.
  // The body's own variables start above them.
  size_t body_mark = vars_.size();
  for (const VariableNode* v : decl) body_mark = std::max(body_mark, frame_ + v->slot + 1);
  Depth depth(this, node);
  if (!depth.ok()) return Flow::kFail;
  // index() makes the index variable's value, only when there is one. An
  // element that lies in val (in_val) is named rather than copied.
  auto one = [&](auto index, const Value& elem, bool in_val) {
    if (!decl.empty()) {
      const size_t slot = decl.back()->slot;
      if (decl.size() == 2) setVar(decl[0]->slot, index());
      if (in_val) nameVar(slot, elem);
      else setVar(slot, elem);
    }
    if (!tick(node)) return Flow::kFail;
    Flow flow = walkList(elem, *node.list);
    dropVars(body_mark);
    return flow;
  };
  bool empty = true;
  Flow flow = Flow::kNext;
  switch (val.kind()) {
    case Value::Kind::kList: {
      // A made list walked for the first time makes each item for its turn
      // only: a variable that keeps one holds a copy.
      const ItemSource* made = val.WalkMade();
      const std::span<const Value> list = made ? std::span<const Value>() : val.AsList();
      const size_t size = made ? made->size() : list.size();
      for (size_t i = 0; i < size && flow != Flow::kBreak; ++i) {
        empty = false;
        const Value fresh = made ? made->Item(i) : Value();
        flow = one([i] { return Value::Int(static_cast<int64_t>(i)); }, made ? fresh : list[i], !made);
        if (flow == Flow::kFail) return flow;
      }
      break;
    }
    case Value::Kind::kMap:
      for (auto it = val.AsMap().begin(); it != val.AsMap().end() && flow != Flow::kBreak; ++it) {
        empty = false;
        flow = one([it] { return Value::String(it->first); }, it->second, true);
        if (flow == Flow::kFail) return flow;
      }
      break;
    case Value::Kind::kInt:
      if (val.AsInt() > 0 && decl.size() > 1) {
        fail(node, node.pos, fmt::format("can't use {} to iterate over more than one variable", val.AsInt()));
        return Flow::kFail;
      }
      for (int64_t i = 0; i < val.AsInt() && flow != Flow::kBreak; ++i) {
        empty = false;
        const Value elem = Value::Int(i);
        flow = one([&elem] { return elem; }, elem, false);
        if (flow == Flow::kFail) return flow;
      }
      break;
    case Value::Kind::kNil: break;
    default: {
      std::string shown;
      AppendDefault(&shown, val);
      fail(node, node.pos, fmt::format("range can't iterate over {}", shown));
      return Flow::kFail;
    }
  }
  if (empty) {
    for (const VariableNode* v : decl) setVar(v->slot, val);
    if (node.else_list && walkList(dot, *node.else_list) == Flow::kFail) return Flow::kFail;
  }
  // A variable of the text's that the range assigned ($x = ...) outlives
  // val: it keeps a copy of the element it names.
  for (const VariableNode* v : decl) {
    const size_t at = frame_ + v->slot;
    if (at >= mark || at >= vars_.size() || !vars_[at].elem) continue;
    vars_[at].own = *vars_[at].elem;
    vars_[at].elem = nullptr;
  }
  dropVars(mark);
  return Flow::kNext;
}

bool Executor::lasting(const PipeNode& pipe) const {
  if (pipe.cmds.size() != 1 || pipe.cmds[0]->args.size() != 1) return false;
  const Node& arg = *pipe.cmds[0]->args[0];
  switch (arg.type) {
    case NodeType::kDot:
    case NodeType::kField: return true;
    case NodeType::kVariable: {
      const auto& var = static_cast<const VariableNode&>(arg);
      // $ itself lies in the variables, which move as they grow.
      if (var.slot == 0) return !var.steps.empty();
      const size_t at = frame_ + var.slot;
      return at < vars_.size() && vars_[at].elem;
    }
    default: return false;
  }
}

Executor::Flow Executor::walkTemplate(const Value& dot, const TemplateNode& node) {
  auto it = trees_.trees.find(node.name);
  if (it == trees_.trees.end()) {
    fail(node, node.pos, fmt::format("template {} not defined", util::Quote(node.name)));
    return Flow::kFail;
  }
  Value new_dot;
  if (node.pipe && !evalPipeline(dot, *node.pipe, &new_dot)) return Flow::kFail;
  Depth depth(this, node);
  if (!depth.ok()) return Flow::kFail;
  const Tree* caller = tree_;
  size_t caller_frame = frame_;
  size_t mark = vars_.size();
  tree_ = &it->second;
  frame_ = mark;
  vars_.emplace_back(new_dot);  // $ of the called template
  Flow flow = walkList(new_dot, *it->second.root);
  if (flow == Flow::kFail) return flow;  // keep the failing template's name
  tree_ = caller;
  frame_ = caller_frame;
  vars_.resize(mark);
  return Flow::kNext;
}

bool Executor::evalPipeline(const Value& dot, const PipeNode& pipe, Value* result) {
  Value holder;
  const Value* ref;
  if (!pipeRef(dot, pipe, &ref, &holder)) return false;
  take(result, ref, &holder);
  return true;
}

bool Executor::evalPipelineRef(const Value& dot, const PipeNode& pipe, const Value** ref,
                               Value* holder) {
  if (!evalCommandsRef(dot, pipe, ref, holder)) return false;
  if (pipe.decl.empty()) return true;
  if (pipe.decl.size() == 1) {
    setVar(pipe.decl[0]->slot, **ref);
    // The variable holds the value now; where *ref pointed may have moved
    // as the variables grew.
    *ref = &vars_[frame_ + pipe.decl[0]->slot].own;
    return true;
  }
  if (*ref != holder) {
    Value copy = **ref;
    *holder = std::move(copy);
    *ref = holder;
  }
  for (const auto& v : pipe.decl) setVar(v->slot, *holder);
  return true;
}

bool Executor::evalCommandsRef(const Value& dot, const PipeNode& pipe, const Value** ref,
                               Value* holder) {
  if (pipe.cmds.size() == 1) {
    if (!commandRef(dot, *pipe.cmds[0], ref, holder)) return false;
  } else {
    // Each stage's value is held for the next, which may take it as its
    // last argument or give it back as its own.
    Value value;
    const Value* final = nullptr;
    for (const auto& cmd : pipe.cmds) {
      Value next;
      const Value* v;
      if (!evalCommandRef(dot, *cmd, final, &v, &next)) return false;
      if (v == &next) value = std::move(next);
      else if (v != &value) value = *v;
      final = &value;
    }
    *holder = std::move(value);
    *ref = holder;
  }
  return true;
}

bool Executor::argumentsToNonFunction(const CommandNode& cmd) {
  const Node& first = *cmd.args[0];
  return fail(first, first.pos,
              fmt::format("can't give argument to non-function {}",
                          source_.substr(first.pos, first.end - first.pos)));
}

bool Executor::undefinedVar(const VariableNode& v) {
  return fail(v, v.pos, fmt::format("undefined variable: {}", v.name));
}

void Executor::setVar(size_t slot, const Value& value) {
  const size_t at = frame_ + slot;
  if (at < vars_.size()) {
    Var& var = vars_[at];
    var.elem = nullptr;  // whose element, if value is it, stays where it is
    if (!holdsValues(var.own)) {
      var.own = value;
      return;
    }
    // value may be a part of what the variable holds now ($n = $n.Next).
    Value copy = value;
    var.own = std::move(copy);
  } else if (at == vars_.size()) {
    vars_.emplace_back(value);  // which copies value before the vector moves
  } else {
    Value copy = value;  // before growing, which may move what value names
    vars_.resize(at);
    vars_.emplace_back(std::move(copy));
  }
}

void Executor::setVar(size_t slot, Value&& value) {
  const size_t at = frame_ + slot;
  if (at < vars_.size()) {
    vars_[at].elem = nullptr;
    vars_[at].own = std::move(value);
  } else {
    if (at > vars_.size()) vars_.resize(at);
    vars_.emplace_back(std::move(value));
  }
}

void Executor::take(Value* to, const Value* v, Value* holder) {
  if (v == holder) *to = std::move(*holder);
  else *to = *v;
}

bool Executor::evalCommandRef(const Value& dot, const CommandNode& cmd, const Value* final,
                              const Value** ref, Value* holder) {
  if (!tick(cmd)) return false;
  const Node& first = *cmd.args[0];
  auto has_args = [&] { return cmd.args.size() > 1 || final; };
  switch (first.type) {
    case NodeType::kField: {
      const auto& field = static_cast<const FieldNode&>(first);
      return fieldRef(dot, field, field.steps, has_args(), ref);
    }
    case NodeType::kChain:
      return chainRef(dot, static_cast<const ChainNode&>(first), has_args(), ref, holder);
    case NodeType::kIdentifier:
      return evalFunctionRef(dot, static_cast<const IdentifierNode&>(first), &cmd, final, ref,
                             holder);
    case NodeType::kPipe:
      if (!notAFunction(cmd, final)) return false;
      return pipeRef(dot, static_cast<const PipeNode&>(first), ref, holder);
    case NodeType::kVariable: {
      const auto& var = static_cast<const VariableNode&>(first);
      const Value* value = nullptr;
      if (!lookupVar(var, &value)) return false;
      if (var.steps.empty()) {
        if (!notAFunction(cmd, final)) return false;
        *ref = value;
        return true;
      }
      return fieldRef(*value, var, var.steps, has_args(), ref);
    }
    case NodeType::kNil: return fail(first, first.pos, "nil is not a command");
    case NodeType::kDot:
      if (!notAFunction(cmd, final)) return false;
      *ref = &dot;
      return true;
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString:
      if (!notAFunction(cmd, final)) return false;
      *ref = static_cast<const LiteralNode&>(first).value;
      return true;
    default: return fail(first, first.pos, "can't evaluate command");
  }
}

bool Executor::evalArgRef(const Value& dot, const Node& node, const Value** ref, Value* holder) {
  switch (node.type) {
    case NodeType::kDot: *ref = &dot; return true;
    case NodeType::kNil: *ref = &kNilValue; return true;
    case NodeType::kField: {
      const auto& field = static_cast<const FieldNode&>(node);
      return fieldRef(dot, field, field.steps, false, ref);
    }
    case NodeType::kVariable: return variableRef(static_cast<const VariableNode&>(node), false, ref);
    case NodeType::kPipe: return pipeRef(dot, static_cast<const PipeNode&>(node), ref, holder);
    case NodeType::kIdentifier:
      return evalFunctionRef(dot, static_cast<const IdentifierNode&>(node), nullptr, nullptr, ref,
                             holder);
    case NodeType::kChain:
      return chainRef(dot, static_cast<const ChainNode&>(node), false, ref, holder);
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString: *ref = static_cast<const LiteralNode&>(node).value; return true;
    default: return fail(node, node.pos, "can't handle argument");
  }
}

bool Executor::chainRef(const Value& dot, const ChainNode& chain, bool has_args, const Value** ref,
                        Value* holder) {
  Value receiver;
  const Value* r;
  if (!evalArgRef(dot, *chain.operand, &r, &receiver)) return false;
  if (!fieldRef(*r, chain, chain.steps, has_args, ref)) return false;
  if (r == &receiver) {
    // The field lies in the receiver, which ends here.
    *holder = **ref;
    *ref = holder;
  }
  return true;
}

bool Executor::fieldPath(const Value& receiver, const Node& node, const ArenaVec<FieldStep>& steps,
                         size_t from, bool has_args, const Value** ref) {
  const Value* cur = &receiver;
  const size_t n = steps.size();
  for (size_t i = from; i < n; ++i) {
    const FieldStep& step = steps[i];
    const bool invoked = has_args && i + 1 == n;
    if (cur->kind() == Value::Kind::kRecord && !invoked && step.id < hints_.size()) {
      const RecordData& record = cur->AsRecord();
      const FieldHint& hint = hints_[step.id];
      if (hinted(hint, record)) {
        cur = &record.value(hint.index);
        continue;
      }
    }
    if (!searchField(node, step, invoked, &cur)) return false;
  }
  *ref = cur;
  return true;
}

bool Executor::searchField(const Node& node, const FieldStep& step, bool invoked,
                           const Value** cur) {
  const Value& from = **cur;
  const size_t pos = static_cast<size_t>(step.name.data() - source_.data()) - 1;
  switch (from.kind()) {
    case Value::Kind::kNil:
      // Like a missing map key: no value, whatever follows.
      *cur = &kNilValue;
      return true;
    case Value::Kind::kRecord: {
      const RecordData& record = from.AsRecord();
      size_t k = 0;
      while (k < record.size() && record.name(k) != step.name) ++k;
      if (k == record.size()) {
        return fail(node, pos,
                    fmt::format("can't evaluate field {} in type {}", step.name, from.TypeName()));
      }
      if (invoked) {
        return fail(node, pos,
                    fmt::format("{} has arguments but cannot be invoked as function", step.name));
      }
      // Room for every step of the set at once: grown step by step, a
      // template of many steps held its hints two and three times over.
      if (hints_.empty()) hints_.resize(trees_.field_steps);
      if (step.id < hints_.size() && k <= kMaxIndex)
        hints_[step.id] = FieldHint{layoutNumber(record), static_cast<uint32_t>(k)};
      *cur = &record.value(k);
      return true;
    }
    case Value::Kind::kMap: {
      if (invoked) {
        return fail(node, pos,
                    fmt::format("{} has arguments but cannot be invoked as function", step.name));
      }
      auto it = from.AsMap().find(step.name);
      *cur = it == from.AsMap().end() ? &kNilValue : &it->second;
      return true;
    }
    default:
      return fail(node, pos,
                  fmt::format("can't evaluate field {} in type {}", step.name, from.TypeName()));
  }
}

bool Executor::evalFunctionRef(const Value& dot, const IdentifierNode& ident,
                               const CommandNode* cmd, const Value* final, const Value** ref,
                               Value* holder) {
  const Node& at = cmd ? static_cast<const Node&>(*cmd) : ident;
  std::span<const NodePtr> args;
  if (cmd) args = std::span<const NodePtr>(cmd->args.data(), cmd->args.size()).subspan(1);
  const int given = static_cast<int>(args.size()) + (final ? 1 : 0);
  const Builtin& fn = *ident.func;
  if ((fn.min_args == fn.max_args && given != fn.min_args) || given < fn.min_args ||
      (fn.max_args >= 0 && given > fn.max_args)) [[unlikely]]
    return wrongArgCount(at, fn, given);
  if (fn.evaluation != Builtin::Evaluation::kValues)
    return logicRef(dot, fn, args, final, ref, holder);
  if (fn.test != Builtin::Test::kNone && static_cast<size_t>(given) <= kMaxDirectArgs) {
    // The test looks at the arguments where they stand, as long as none of
    // them computes a value, which might change the variables that an
    // argument before it names. Naming one changes nothing, so the
    // arguments named so far may be named again by callRef.
    const Value* values[kMaxDirectArgs];
    size_t n = 0;
    for (const NodePtr& arg : args) {
      if (!namesValue(*arg)) break;
      if (!argRef(dot, *arg, &values[n], holder)) return false;
      ++n;
    }
    if (n == args.size()) {
      if (final) values[n++] = final;
      return testRef(at, fn, std::span<const Value* const>(values, n), ref);
    }
  }
  return callRef(dot, at, fn, args, final, ref, holder);
}

bool Executor::wrongArgCount(const Node& at, const Builtin& fn, int given) {
  if (fn.min_args == fn.max_args) {
    return fail(at, at.pos,
                fmt::format("wrong number of args for {}: want {} got {}", fn.name, fn.min_args, given));
  }
  if (given < fn.min_args) {
    return fail(at, at.pos,
                fmt::format("wrong number of args for {}: want at least {} got {}", fn.name, fn.min_args, given));
  }
  return fail(at, at.pos,
              fmt::format("wrong number of args for {}: want at most {} got {}", fn.name,
                          fn.max_args, given));
}

bool Executor::logicRef(const Value& dot, const Builtin& fn, std::span<const NodePtr> args,
                        const Value* final, const Value** ref, Value* holder) {
  // Stop at the first argument that decides the result. The holder is
  // shared: only the value of the last argument evaluated is kept.
  const bool want = fn.evaluation == Builtin::Evaluation::kUntilTrue;
  const Value* v = &kNilValue;
  for (const NodePtr& arg : args) {
    if (!argRef(dot, *arg, &v, holder)) return false;
    if (truth(*v) == want) break;
  }
  if (final && (args.empty() || truth(*v) != want)) v = final;
  *ref = v;
  return true;
}

bool Executor::testRef(const Node& at, const Builtin& fn, std::span<const Value* const> values,
                       const Value** ref) {
  bool answer;
  const bool eq_or_ne = fn.test == Builtin::Test::kEq || fn.test == Builtin::Test::kNe;
  if (eq_or_ne && values.size() == 2 && QuickEqual(*values[0], *values[1], &answer)) {
    if (fn.test == Builtin::Test::kNe) answer = !answer;
  } else {
    std::string error;
    if (!RunTest(fn.test, values, &answer, &error))
      return fail(at, at.pos, fmt::format("error calling {}: {}", fn.name, error));
  }
  *ref = answer ? &true_ : &false_;
  return true;
}

bool Executor::callRef(const Value& dot, const Node& at, const Builtin& fn,
                       std::span<const NodePtr> args, const Value* final, const Value** ref,
                       Value* holder) {
  const size_t mark = args_.size();
  for (const NodePtr& arg : args) {
    Value arg_holder;
    const Value* v;
    if (!evalArgRef(dot, *arg, &v, &arg_holder)) {
      args_.resize(mark);
      return false;
    }
    if (v == &arg_holder) args_.push_back(std::move(arg_holder));
    else args_.push_back(*v);
  }
  if (final) args_.push_back(*final);
  const std::span<const Value> values(args_.data() + mark, args_.size() - mark);
  CallSite site;
  if (!args.empty()) site.first_arg = source_.substr(args[0]->pos, args[0]->end - args[0]->pos);
  site.max_size = limits_.max_output;
  std::string error;
  // The holder is not among the arguments, which are copies.
  const bool ok = fn.fn(values, site, holder, &error);
  args_.resize(mark);
  if (!ok) return fail(at, at.pos, fmt::format("error calling {}: {}", fn.name, error));
  *ref = holder;
  return true;
}

}  // namespace

bool ExecuteTree(const TreeSet& trees, std::string_view source, const Tree& tree, const Value& data,
                 const ExecLimits& limits, std::string* out, ExecFailure* failure) {
  Executor executor(trees, source, limits, out);
  return executor.Run(tree, data, failure);
}

}  // namespace talvex::templating::text
