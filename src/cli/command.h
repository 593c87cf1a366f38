// A small command-line framework: a tree of commands selected by leading
// words, typed flags (local and persistent), annotations, two root hooks,
// argument rules, required flags and flag groups, generated help, "help" and
// "completion" commands. It knows nothing of the program that uses it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/flag.h"
#include "util/error.h"

namespace talvex::cli {

class Command;

using Args = std::vector<std::string>;
// An action that can fail; its error is printed by Execute.
using Action = std::function<Error(Command& cmd, const Args& args)>;
// A hook or an action that cannot fail.
using Hook = std::function<void(Command& cmd, const Args& args)>;

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string short_help, std::string long_help = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // --- record ---------------------------------------------------------------
  std::string use;         // "install <software>"; the first word is the name
  std::string short_help;  // one line
  std::string long_help;   // may be empty
  std::map<std::string, std::string> annotations;
  bool hidden = false;     // left out of help lists and completion
  // Exactly N positional arguments; empty means any number (the root refuses
  // a first word that names no sub-command, whatever this says).
  std::optional<int> exact_args;
  Action run;              // set: the command has an action
  Hook run_plain;          // an action that cannot fail (the root's own)
  Hook persistent_pre_run;   // only meaningful on the root
  Hook persistent_post_run;  // only meaningful on the root
  // Framework commands such as completion set this: the persistent hooks do
  // not run around them.
  bool skip_hooks = false;

  // --- flags ----------------------------------------------------------------
  FlagSet& Flags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // Looks a name up in the effective set (local first, then inherited).
  Flag* LookupFlag(const std::string& name);
  // Checked after the pre-run hook, in this order: required flags, then
  // one-required groups, then mutually exclusive groups.
  void MarkFlagRequired(const std::string& name);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  // --- tree -----------------------------------------------------------------
  // Takes ownership; children stay in registration order.
  Command* AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command* Root();
  std::string Name() const;         // first word of `use`
  std::string CommandPath() const;  // "talvex soft install"
  bool Runnable() const { return static_cast<bool>(run) || static_cast<bool>(run_plain); }
  bool HasSubCommands() const;      // any child that is not hidden

  // --- output ---------------------------------------------------------------
  // Where help (out) and errors (err) go; default stdout and stderr. Set on
  // the root; children use the root's.
  void SetOutput(std::FILE* out, std::FILE* err);
  std::FILE* Out();
  std::FILE* Err();
  // The help text exactly as --help prints it.
  std::string HelpText();
  // The usage block (the part of the help from "Usage:" on).
  std::string UsageText();

  // --- running --------------------------------------------------------------
  // Runs the whole processing order for the given arguments (without the
  // program name) and prints any refusal on Err(). Returns the error that
  // refused the run, or none. Call on the root.
  Error Execute(const Args& args);

  // Adds the "help" and "completion" commands (and the hidden completion
  // request command) if they are not there yet. Execute calls it.
  void InitDefaultCommands();

 private:
  friend class Executor;
  FlagSet local_flags_;
  FlagSet persistent_flags_;
  std::vector<std::string> required_;
  std::vector<std::vector<std::string>> one_required_;
  std::vector<std::vector<std::string>> exclusive_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  bool defaults_added_ = false;
};

}  // namespace talvex::cli
