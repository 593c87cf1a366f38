#include "templating/text/exec.h"

#include <span>

#include <fmt/format.h>

#include "templating/text/funcs.h"
#include "util/format.h"

namespace talvex::templating::text {

namespace {

const Value kNilValue;

class Executor {
 public:
  Executor(const TreeSet& trees, std::string_view source, const ExecLimits& limits, std::string* out)
      : trees_(trees), source_(source), limits_(limits), out_(out), out_start_(out->size()) {}

  bool Run(const Tree& tree, const Value& data, ExecFailure* failure) {
    tree_ = &tree;
    vars_.push_back(data);  // $
    if (walkList(data, *tree.root) == Flow::kFail) {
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
  bool tick(const Node& at);
  bool checkOutput(const Node& at);

  Flow walkList(const Value& dot, const ListNode& list);
  Flow walk(const Value& dot, const Node& node);
  Flow walkBranch(const Value& dot, const BranchNode& node);
  Flow walkRange(const Value& dot, const RangeNode& node);
  Flow walkTemplate(const Value& dot, const TemplateNode& node);

  bool evalPipeline(const Value& dot, const PipeNode& pipe, Value* result);
  bool evalCommand(const Value& dot, const CommandNode& cmd, const Value* final, Value* result);
  bool evalArg(const Value& dot, const Node& node, Value* result);
  bool evalFieldChain(const Value& receiver, const Node& node, const ArenaVec<FieldStep>& steps,
                      bool has_args, Value* result);
  // The same without a copy: *ref is the field inside receiver.
  bool fieldRef(const Value& receiver, const Node& node, const ArenaVec<FieldStep>& steps,
                bool has_args, const Value** ref);
  // As evalPipeline, evalCommand and evalArg, but *ref is the value where
  // it already is (the dot, a variable, a field of either, a literal) or
  // else *holder, which receives it. A value used at once (printed, or
  // tested for truth) is then not copied; *ref lasts until the next
  // evaluation.
  bool evalPipelineRef(const Value& dot, const PipeNode& pipe, const Value** ref, Value* holder);
  bool evalCommandRef(const Value& dot, const CommandNode& cmd, const Value** ref, Value* holder);
  bool evalArgRef(const Value& dot, const Node& node, const Value** ref, Value* holder);
  bool evalFunction(const Value& dot, const IdentifierNode& ident, const CommandNode* cmd,
                    const Value* final, Value* result);
  bool notAFunction(const CommandNode& cmd, const Value* final);
  bool lookupVar(const VariableNode& v, const Value** value);
  // Both assign in place, a copy or a move, rather than through a copy.
  void setVar(size_t slot, const Value& value);
  void setVar(size_t slot, Value&& value);
  // *v into *to: moved when it is the holder, copied otherwise.
  static void take(Value* to, const Value* v, Value* holder);

  const TreeSet& trees_;
  std::string_view source_;
  const ExecLimits& limits_;
  std::string* out_;
  size_t out_start_;
  const Tree* tree_ = nullptr;
  std::vector<Value> vars_;
  // The arguments of the function calls under way, each call's above its
  // caller's, so that a call allocates nothing of its own.
  std::vector<Value> args_;
  size_t frame_ = 0;  // where the current template's variables start in vars_
  int depth_ = 0;
  uint64_t steps_ = 0;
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

bool Executor::tick(const Node& at) {
  if (++steps_ <= limits_.max_steps) return true;
  return fail(at, at.pos, fmt::format("execution stopped after {} steps", limits_.max_steps));
}

bool Executor::checkOutput(const Node& at) {
  const size_t own = out_->size() - out_start_;
  if (limits_.output_used <= limits_.max_output && own <= limits_.max_output - limits_.output_used) return true;
  if (limits_.output_used == 0) return fail(at, at.pos, fmt::format("output exceeds {} bytes", limits_.max_output));
  return fail(at, at.pos,
              fmt::format("output exceeds {} bytes, counting the {} bytes of the texts before this one",
                          limits_.max_output, limits_.output_used));
}

Executor::Flow Executor::walkList(const Value& dot, const ListNode& list) {
  for (const NodePtr& node : list.nodes) {
    Flow flow = walk(dot, *node);
    if (flow != Flow::kNext) return flow;
  }
  return Flow::kNext;
}

Executor::Flow Executor::walk(const Value& dot, const Node& node) {
  if (!tick(node)) return Flow::kFail;
  switch (node.type) {
    case NodeType::kText:
      out_->append(static_cast<const TextNode&>(node).text);
      return checkOutput(node) ? Flow::kNext : Flow::kFail;
    case NodeType::kAction: {
      const PipeNode& pipe = *static_cast<const ActionNode&>(node).pipe;
      Value holder;
      const Value* ref;
      if (!evalPipelineRef(dot, pipe, &ref, &holder)) return Flow::kFail;
      if (!pipe.decl.empty()) return Flow::kNext;
      const Value& v = *ref;
      if (v.is_nil()) {
        out_->append("<no value>");
      } else if (v.kind() == Value::Kind::kFunc) {
        // A function is for "call"; printing it would show only an address.
        fail(node, node.pos,
             fmt::format("can't print {{{{{}}}}} of type {}", source_.substr(node.pos, node.end - node.pos),
                         v.TypeName()));
        return Flow::kFail;
      } else if (v.kind() == Value::Kind::kString) {
        out_->append(v.AsString());
      } else {
        AppendDefault(out_, v);
      }
      return checkOutput(node) ? Flow::kNext : Flow::kFail;
    }
    case NodeType::kBranch: return walkBranch(dot, static_cast<const BranchNode&>(node));
    case NodeType::kRange: return walkRange(dot, static_cast<const RangeNode&>(node));
    case NodeType::kTemplate: return walkTemplate(dot, static_cast<const TemplateNode&>(node));
    case NodeType::kBreak: return Flow::kBreak;
    case NodeType::kContinue: return Flow::kContinue;
    default: fail(node, node.pos, "unknown node"); return Flow::kFail;
  }
}

Executor::Flow Executor::walkBranch(const Value& dot, const BranchNode& node) {
  size_t mark = vars_.size();
  const ListNode* body = nullptr;
  Value chosen;
  bool is_with = false;
  for (const BranchClause& clause : node.clauses) {
    Value holder;
    const Value* v;
    if (!evalPipelineRef(dot, *clause.pipe, &v, &holder)) return Flow::kFail;
    if (IsTrue(*v)) {
      body = clause.list;
      is_with = clause.is_with;
      if (is_with) take(&chosen, v, &holder);
      break;
    }
  }
  if (!body) body = node.else_list;
  Flow flow = Flow::kNext;
  if (body) {
    Depth depth(this, node);
    if (!depth.ok()) return Flow::kFail;
    flow = walkList(is_with ? chosen : dot, *body);
  }
  vars_.resize(mark);
  return flow;
}

Executor::Flow Executor::walkRange(const Value& dot, const RangeNode& node) {
  size_t mark = vars_.size();
  Value val;
  if (!evalPipeline(dot, *node.pipe, &val)) return Flow::kFail;
  Depth depth(this, node);
  if (!depth.ok()) return Flow::kFail;
  size_t body_mark = vars_.size();
  const auto& decl = node.pipe->decl;
  auto one = [&](Value index, const Value& elem) {
    if (decl.size() == 1) {
      setVar(decl[0]->slot, elem);
    } else if (decl.size() == 2) {
      setVar(decl[0]->slot, std::move(index));
      setVar(decl[1]->slot, elem);
    }
    if (!tick(node)) return Flow::kFail;
    Flow flow = walkList(elem, *node.list);
    vars_.resize(body_mark);
    return flow;
  };
  bool empty = true;
  Flow flow = Flow::kNext;
  switch (val.kind()) {
    case Value::Kind::kList:
      for (size_t i = 0; i < val.AsList().size() && flow != Flow::kBreak; ++i) {
        empty = false;
        flow = one(Value::Int(static_cast<int64_t>(i)), val.AsList()[i]);
        if (flow == Flow::kFail) return flow;
      }
      break;
    case Value::Kind::kMap:
      for (auto it = val.AsMap().begin(); it != val.AsMap().end() && flow != Flow::kBreak; ++it) {
        empty = false;
        flow = one(Value::String(it->first), it->second);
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
        flow = one(Value::Int(i), Value::Int(i));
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
  if (empty && node.else_list) {
    if (walkList(dot, *node.else_list) == Flow::kFail) return Flow::kFail;
  }
  vars_.resize(mark);
  return Flow::kNext;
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
  vars_.push_back(new_dot);  // $ of the called template
  Flow flow = walkList(new_dot, *it->second.root);
  if (flow == Flow::kFail) return flow;  // keep the failing template's name
  tree_ = caller;
  frame_ = caller_frame;
  vars_.resize(mark);
  return Flow::kNext;
}

bool Executor::evalPipeline(const Value& dot, const PipeNode& pipe, Value* result) {
  if (pipe.cmds.size() == 1) {
    if (!evalCommand(dot, *pipe.cmds[0], nullptr, result)) return false;
  } else {
    Value value;
    const Value* final = nullptr;
    for (const auto& cmd : pipe.cmds) {
      Value next;
      if (!evalCommand(dot, *cmd, final, &next)) return false;
      value = std::move(next);
      final = &value;
    }
    *result = std::move(value);
  }
  for (const auto& v : pipe.decl) setVar(v->slot, *result);
  return true;
}

bool Executor::notAFunction(const CommandNode& cmd, const Value* final) {
  if (cmd.args.size() <= 1 && !final) return true;
  const Node& first = *cmd.args[0];
  return fail(first, first.pos,
              fmt::format("can't give argument to non-function {}",
                          source_.substr(first.pos, first.end - first.pos)));
}

bool Executor::lookupVar(const VariableNode& v, const Value** value) {
  size_t at = frame_ + v.slot;
  if (at >= vars_.size()) return fail(v, v.pos, fmt::format("undefined variable: {}", v.name));
  *value = &vars_[at];
  return true;
}

void Executor::setVar(size_t slot, const Value& value) {
  size_t at = frame_ + slot;
  if (at < vars_.size()) {
    vars_[at] = value;
    return;
  }
  Value copy = value;  // before growing, which may move what value names
  vars_.resize(at + 1);
  vars_[at] = std::move(copy);
}

void Executor::setVar(size_t slot, Value&& value) {
  size_t at = frame_ + slot;
  if (vars_.size() <= at) vars_.resize(at + 1);
  vars_[at] = std::move(value);
}

void Executor::take(Value* to, const Value* v, Value* holder) {
  if (v == holder) *to = std::move(*holder);
  else *to = *v;
}

bool Executor::evalCommand(const Value& dot, const CommandNode& cmd, const Value* final, Value* result) {
  if (!tick(cmd)) return false;
  const Node& first = *cmd.args[0];
  bool has_args = cmd.args.size() > 1 || final;
  switch (first.type) {
    case NodeType::kField: {
      const auto& field = static_cast<const FieldNode&>(first);
      return evalFieldChain(dot, field, field.steps, has_args, result);
    }
    case NodeType::kChain: {
      const auto& chain = static_cast<const ChainNode&>(first);
      Value receiver;
      if (!evalArg(dot, *chain.operand, &receiver)) return false;
      return evalFieldChain(receiver, chain, chain.steps, has_args, result);
    }
    case NodeType::kIdentifier:
      return evalFunction(dot, static_cast<const IdentifierNode&>(first), &cmd, final, result);
    case NodeType::kPipe:
      if (!notAFunction(cmd, final)) return false;
      return evalPipeline(dot, static_cast<const PipeNode&>(first), result);
    case NodeType::kVariable: {
      const auto& var = static_cast<const VariableNode&>(first);
      const Value* value;
      if (!lookupVar(var, &value)) return false;
      if (var.steps.empty()) {
        if (!notAFunction(cmd, final)) return false;
        *result = *value;
        return true;
      }
      return evalFieldChain(*value, var, var.steps, has_args, result);
    }
    case NodeType::kNil: return fail(first, first.pos, "nil is not a command");
    case NodeType::kDot:
      if (!notAFunction(cmd, final)) return false;
      *result = dot;
      return true;
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString:
      if (!notAFunction(cmd, final)) return false;
      *result = *static_cast<const LiteralNode&>(first).value;
      return true;
    default: return fail(first, first.pos, "can't evaluate command");
  }
}

bool Executor::evalArg(const Value& dot, const Node& node, Value* result) {
  switch (node.type) {
    case NodeType::kDot: *result = dot; return true;
    case NodeType::kNil: *result = Value(); return true;
    case NodeType::kField: {
      const auto& field = static_cast<const FieldNode&>(node);
      return evalFieldChain(dot, field, field.steps, false, result);
    }
    case NodeType::kVariable: {
      const auto& var = static_cast<const VariableNode&>(node);
      const Value* value;
      if (!lookupVar(var, &value)) return false;
      if (var.steps.empty()) {
        *result = *value;
        return true;
      }
      return evalFieldChain(*value, var, var.steps, false, result);
    }
    case NodeType::kPipe: return evalPipeline(dot, static_cast<const PipeNode&>(node), result);
    case NodeType::kIdentifier:
      return evalFunction(dot, static_cast<const IdentifierNode&>(node), nullptr, nullptr, result);
    case NodeType::kChain: {
      const auto& chain = static_cast<const ChainNode&>(node);
      Value receiver;
      if (!evalArg(dot, *chain.operand, &receiver)) return false;
      return evalFieldChain(receiver, chain, chain.steps, false, result);
    }
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString: *result = *static_cast<const LiteralNode&>(node).value; return true;
    default: return fail(node, node.pos, "can't handle argument");
  }
}

bool Executor::evalPipelineRef(const Value& dot, const PipeNode& pipe, const Value** ref,
                               Value* holder) {
  if (pipe.cmds.size() == 1 && pipe.decl.empty())
    return evalCommandRef(dot, *pipe.cmds[0], ref, holder);
  *ref = holder;
  return evalPipeline(dot, pipe, holder);
}

bool Executor::evalCommandRef(const Value& dot, const CommandNode& cmd, const Value** ref,
                              Value* holder) {
  if (cmd.args.size() == 1) {
    // The cases of evalCommand that name a value without computing one.
    const Node& first = *cmd.args[0];
    switch (first.type) {
      case NodeType::kField:
      case NodeType::kVariable:
      case NodeType::kDot:
        if (!tick(cmd)) return false;
        return evalArgRef(dot, first, ref, holder);
      default: break;
    }
  }
  *ref = holder;
  return evalCommand(dot, cmd, nullptr, holder);
}

bool Executor::evalArgRef(const Value& dot, const Node& node, const Value** ref, Value* holder) {
  switch (node.type) {
    case NodeType::kDot: *ref = &dot; return true;
    case NodeType::kField: {
      const auto& field = static_cast<const FieldNode&>(node);
      return fieldRef(dot, field, field.steps, false, ref);
    }
    case NodeType::kVariable: {
      const auto& var = static_cast<const VariableNode&>(node);
      const Value* value;
      if (!lookupVar(var, &value)) return false;
      if (var.steps.empty()) {
        *ref = value;
        return true;
      }
      return fieldRef(*value, var, var.steps, false, ref);
    }
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString: *ref = static_cast<const LiteralNode&>(node).value; return true;
    default: *ref = holder; return evalArg(dot, node, holder);
  }
}

bool Executor::evalFieldChain(const Value& receiver, const Node& node, const ArenaVec<FieldStep>& steps,
                              bool has_args, Value* result) {
  const Value* ref;
  if (!fieldRef(receiver, node, steps, has_args, &ref)) return false;
  *result = *ref;
  return true;
}

bool Executor::fieldRef(const Value& receiver, const Node& node, const ArenaVec<FieldStep>& steps,
                        bool has_args, const Value** ref) {
  const Value* cur = &receiver;
  for (size_t i = 0; i < steps.size(); ++i) {
    const FieldStep& step = steps[i];
    const size_t pos = static_cast<size_t>(step.name.data() - source_.data()) - 1;
    bool last = i + 1 == steps.size();
    switch (cur->kind()) {
      case Value::Kind::kNil:
        // Like a missing map key: no value, whatever follows.
        *ref = &kNilValue;
        return true;
      case Value::Kind::kRecord: {
        const RecordData& record = cur->AsRecord();
        const Value* field = nullptr;
        if (step.hint < record.size() && record.name(step.hint) == step.name) {
          field = &record.value(step.hint);
        } else {
          for (size_t k = 0; k < record.size(); ++k) {
            if (record.name(k) != step.name) continue;
            step.hint = static_cast<uint32_t>(k);
            field = &record.value(k);
            break;
          }
        }
        if (!field) {
          return fail(node, pos,
                      fmt::format("can't evaluate field {} in type {}", step.name, cur->TypeName()));
        }
        if (last && has_args) {
          return fail(node, pos,
                      fmt::format("{} has arguments but cannot be invoked as function", step.name));
        }
        cur = field;
        break;
      }
      case Value::Kind::kMap: {
        if (last && has_args) {
          return fail(node, pos,
                      fmt::format("{} has arguments but cannot be invoked as function", step.name));
        }
        auto it = cur->AsMap().find(step.name);
        cur = it == cur->AsMap().end() ? &kNilValue : &it->second;
        break;
      }
      default:
        return fail(node, pos,
                    fmt::format("can't evaluate field {} in type {}", step.name, cur->TypeName()));
    }
  }
  *ref = cur;
  return true;
}

bool Executor::evalFunction(const Value& dot, const IdentifierNode& ident, const CommandNode* cmd,
                            const Value* final, Value* result) {
  const Node& at = cmd ? static_cast<const Node&>(*cmd) : ident;
  std::span<const NodePtr> args;
  if (cmd) args = std::span<const NodePtr>(cmd->args.data(), cmd->args.size()).subspan(1);
  int given = static_cast<int>(args.size()) + (final ? 1 : 0);
  const Builtin& fn = *ident.func;
  if (fn.min_args == fn.max_args && given != fn.min_args) {
    return fail(at, at.pos,
                fmt::format("wrong number of args for {}: want {} got {}", fn.name, fn.min_args, given));
  }
  if (given < fn.min_args) {
    return fail(at, at.pos,
                fmt::format("wrong number of args for {}: want at least {} got {}", fn.name, fn.min_args, given));
  }
  if (fn.max_args >= 0 && given > fn.max_args) {
    return fail(at, at.pos,
                fmt::format("wrong number of args for {}: want at most {} got {}", fn.name, fn.max_args, given));
  }
  if (fn.evaluation != Builtin::Evaluation::kValues) {
    // Stop at the first argument that decides the result.
    const bool want = fn.evaluation == Builtin::Evaluation::kUntilTrue;
    Value holder;
    const Value* v = &kNilValue;
    for (const NodePtr& arg : args) {
      holder = Value();
      if (!evalArgRef(dot, *arg, &v, &holder)) return false;
      if (IsTrue(*v) == want) break;
    }
    if (final && (args.empty() || IsTrue(*v) != want)) v = final;
    take(result, v, &holder);
    return true;
  }
  const size_t mark = args_.size();
  for (const NodePtr& arg : args) {
    Value holder;
    const Value* v;
    if (!evalArgRef(dot, *arg, &v, &holder)) {
      args_.resize(mark);
      return false;
    }
    if (v == &holder) args_.push_back(std::move(holder));
    else args_.push_back(*v);
  }
  if (final) args_.push_back(*final);
  const std::span<const Value> values(args_.data() + mark, args_.size() - mark);
  CallSite site;
  if (!args.empty()) site.first_arg = source_.substr(args[0]->pos, args[0]->end - args[0]->pos);
  site.max_size = limits_.max_output;
  std::string error;
  const bool ok = fn.fn(values, site, result, &error);
  args_.resize(mark);
  if (!ok) return fail(at, at.pos, fmt::format("error calling {}: {}", fn.name, error));
  return true;
}

}  // namespace

bool ExecuteTree(const TreeSet& trees, std::string_view source, const Tree& tree, const Value& data,
                 const ExecLimits& limits, std::string* out, ExecFailure* failure) {
  Executor executor(trees, source, limits, out);
  return executor.Run(tree, data, failure);
}

}  // namespace talvex::templating::text
