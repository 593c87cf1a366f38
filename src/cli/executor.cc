// One run of a command line, in the fixed order whose refusals the operator
// sees: select, parse, help, argument rule, pre-run hook, required flags and
// groups, action, post-run hook.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "cli/command.h"
#include "cli/parse.h"
#include "cli/suggest.h"
#include "util/format.h"

namespace talvex::cli {

namespace {

void writeText(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// "Error: ..." and the usage block of the command that refused.
Error refuse(Command& cmd, Error e) {
  writeText(cmd.Err(), "Error: " + e.message() + "\n");
  writeText(cmd.Err(), cmd.UsageText() + "\n");
  return e;
}

Error checkRequired(Command& cmd, const EffectiveFlags& flags) {
  std::vector<std::string> missing;
  for (const std::string& name : cmd.RequiredFlags()) {
    const FlagRef* r = flags.Lookup(name);
    // A required name that the command has no flag for is passed over, and a name marked twice is
    // listed once.
    if (r != nullptr && !r->flag->changed &&
        std::find(missing.begin(), missing.end(), name) == missing.end())
      missing.push_back(name);
  }
  if (missing.empty()) return {};
  std::sort(missing.begin(), missing.end());
  std::string joined;
  // The separator closes one quote and opens the next, while the message supplies the outer pair:
  // "hostname", "port".
  for (size_t i = 0; i < missing.size(); ++i) joined += (i ? "\", \"" : "") + missing[i];
  return Errorf("required flag(s) \"{}\" not set", joined);
}

// Groups keyed by their names joined with spaces, checked in key order so
// that the first complaint does not depend on declaration order. Groups that
// name a flag the command lacks are not checked.
std::map<std::string, std::vector<const Flag*>> groupStatus(
    const EffectiveFlags& flags, const std::vector<std::vector<std::string>>& groups) {
  std::map<std::string, std::vector<const Flag*>> out;
  for (const auto& group : groups) {
    std::vector<const Flag*> members;
    std::string key;
    bool complete = true;
    for (const std::string& name : group) {
      const FlagRef* r = flags.Lookup(name);
      if (r == nullptr) complete = false;
      else members.push_back(r->flag);
      key += (key.empty() ? "" : " ") + name;
    }
    // emplace keeps an existing entry, so a group declared twice with its names in the same order
    // is checked once.
    if (complete) out.emplace(key, std::move(members));
  }
  return out;
}

Error checkGroups(Command& cmd, const EffectiveFlags& flags) {
  for (const auto& [key, members] : groupStatus(flags, cmd.OneRequiredGroups())) {
    if (std::none_of(members.begin(), members.end(), [](const Flag* f) { return f->changed; }))
      return Errorf("at least one of the flags in the group [{}] is required", key);
  }
  for (const auto& [key, members] : groupStatus(flags, cmd.ExclusiveGroups())) {
    std::vector<std::string> set;
    for (const Flag* f : members)
      if (f->changed && std::find(set.begin(), set.end(), f->name) == set.end())
        set.push_back(f->name);
    // Names are collected without repeats, so a flag listed twice in its group does not conflict
    // with itself.
    if (set.size() < 2) continue;
    std::sort(set.begin(), set.end());
    return Errorf("if any flags in the group [{}] are set none of the others can be; {} were all set",
                  key, util::FormatList(set));
  }
  return {};
}

// Returns the hook nearest to the command on the way up to the root, or null. A hook on a group
// therefore replaces the root's one for the commands below it; the two are not chained.
const Hook* findHook(Command& cmd, Hook Command::*member) {
  for (Command* c = &cmd; c != nullptr; c = c->Parent())
    if (c->*member) return &(c->*member);
  return nullptr;
}

}  // namespace

Error Command::Execute(const Args& args) {
  Command* root = Root();
  // The words are resolved from the root, so a call on a sub-command is handed there with the same
  // arguments.
  if (root != this) return root->Execute(args);
  // Has to come before FindCommand, or "help" and "__complete" would be unknown words on the first
  // run.
  InitDefaultCommands();

  Args rest;
  Command& cmd = *FindCommand(this, args, &rest);

  // When no child matches, the selection stays at the root, and a positional word left over is
  // taken for a mistyped command. A root with exact_args expects such words and leaves them to the
  // count check below.
  if (&cmd == this && !exact_args && !children_.empty()) {
    const size_t i = FirstPositionalWord(EffectiveFlags(*this), rest);
    if (i != std::string::npos) {
      Error e = Errorf("unknown command {} for {}{}", util::Quote(rest[i]), util::Quote(CommandPath()),
                       SuggestionText(*this, rest[i]));
      writeText(Err(), "Error: " + e.message() + "\n");
      writeText(Err(), "Run '" + CommandPath() + " --help' for usage.\n");
      return e;
    }
  }

  const EffectiveFlags flags(cmd);
  Args positional;
  // Without flag parsing the words reach the action untouched, "--help" included, and the
  // required-flag and group checks are left out as well.
  if (cmd.disable_flag_parsing) {
    positional = rest;
  } else {
    if (Error e = ParseFlags(flags, rest, &positional)) return refuse(cmd, e);
    const FlagRef* help = flags.Lookup("help");
    // Help answers before the argument rule and the hooks, so "soft install --help" works without
    // its software name. A parse error still wins over it. The bool_var test passes over a flag
    // named "help" that is not a boolean.
    if (help != nullptr && help->flag->bool_var != nullptr && *help->flag->bool_var) {
      cmd.PrintHelp();
      return {};
    }
    if (&cmd == this && VersionRequested()) {
      writeText(Out(), Name() + " version " + version + "\n");
      return {};
    }
  }
  if (!cmd.Runnable()) {
    cmd.PrintHelp();
    return {};
  }
  // Checked ahead of the pre-run hook, so a wrong number of arguments is refused before a hook has
  // had an effect.
  if (cmd.exact_args && static_cast<size_t>(*cmd.exact_args) != positional.size())
    return refuse(cmd, Errorf("accepts {} arg(s), received {}", *cmd.exact_args, positional.size()));

  if (!cmd.skip_hooks)
    if (const Hook* pre = findHook(cmd, &Command::persistent_pre_run)) (*pre)(cmd, positional);

  // The pre-run hook has already run when these checks refuse, and no post-run hook follows.
  // Single required flags come first: "soft install htop" without flags complains about "type",
  // not about the group of src-path and bin-path.
  if (!cmd.disable_flag_parsing) {
    if (Error e = checkRequired(cmd, flags)) return refuse(cmd, e);
    if (Error e = checkGroups(cmd, flags)) return refuse(cmd, e);
  }

  // run takes precedence over run_plain, which has no error to report. An error from run returns
  // here, so the post-run hook follows successful actions only.
  if (cmd.run) {
    if (Error e = cmd.run(cmd, positional)) return refuse(cmd, e);
  } else {
    cmd.run_plain(cmd, positional);
  }

  if (!cmd.skip_hooks)
    if (const Hook* post = findHook(cmd, &Command::persistent_post_run)) (*post)(cmd, positional);
  return {};
}

}  // namespace talvex::cli
