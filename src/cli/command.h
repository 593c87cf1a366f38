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
#include <string_view>
#include <vector>

#include "cli/flag.h"
#include "util/error.h"

namespace talvex::cli {

class Command;

// One entry of a tagged list in a manual page: a file, a variable, an exit
// status.
struct ManItem {
  std::string term;
  std::string text;  // plain text; line breaks are kept
};

using Args = std::vector<std::string>;
// An action that can fail; its error is printed by Execute.
using Action = std::function<Error(Command& cmd, const Args& args)>;
// A hook or an action that cannot fail.
using Hook = std::function<void(Command& cmd, const Args& args)>;
// Offers values for the next positional argument during shell completion:
// `args` are the positional arguments already given, `prefix` the partial
// word. The framework keeps only candidates that begin with `prefix`.
using Completer =
    std::function<std::vector<std::string>(Command& cmd, const Args& args, const std::string& prefix)>;

// A sub-command known by its name and one line until something needs more:
// a large tree costs every run the time and memory of building it, while a
// run uses one branch. `make` builds the whole command; it must give it the
// same `use` and `short_help`, and a command that help lists (runnable, or
// with such children).
struct LazyCommand {
  std::string use;
  std::string short_help;
  std::function<std::unique_ptr<Command>()> make;
};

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
  // Set on the root: the root accepts "--version" (no letter), which prints
  // "<name> version <version>" and ends the run like --help, before any
  // hook. The flag is not listed in the help text, which stays as the
  // program wrote it; manual pages and completion show it.
  std::string version;
  // Every word after the command's name is a positional argument, "--help"
  // included (the completion request command needs the raw words).
  bool disable_flag_parsing = false;
  // Optional: candidates for positional arguments in shell completion.
  Completer complete_args;
  // The manual page's ENVIRONMENT and FILES sections: the variables the
  // command heeds and what it reads and writes, which the rest of the record
  // does not say. Empty: no such section.
  std::vector<ManItem> man_environment;
  std::vector<ManItem> man_files;

  // --- flags ----------------------------------------------------------------
  FlagSet& Flags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // Looks a long name up in the effective set (local first, then inherited).
  Flag* LookupFlag(std::string_view name);
  // Checked after the pre-run hook, in this order: required flags, then
  // one-required groups, then mutually exclusive groups. Names that the
  // effective set does not hold are not checked.
  void MarkFlagRequired(const std::string& name);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  const std::vector<std::string>& RequiredFlags() const { return required_; }
  const std::vector<std::vector<std::string>>& OneRequiredGroups() const { return one_required_; }
  const std::vector<std::vector<std::string>>& ExclusiveGroups() const { return exclusive_; }
  // Adds the local "--help"/"-h" flag unless the command already has a flag
  // named help. Help, parsing and completion call it; it is idempotent.
  void InitHelpFlag();
  // Adds the root's "--version" flag when `version` is set and no flag of
  // that name exists; idempotent, called with InitHelpFlag.
  void InitVersionFlag();
  // Whether "--version" was given to the root.
  bool VersionRequested() const { return version_value_; }

  // --- tree -----------------------------------------------------------------
  // Takes ownership; children stay in registration order.
  Command* AddCommand(std::unique_ptr<Command> child);
  // Adds a child that is built when it is first looked up by name
  // (FindChild, and so parsing, help and completion of its branch) or by
  // BuildAll. Until then, listing it (help, completion, suggestions) needs
  // only its name and one line.
  void AddLazyCommand(LazyCommand child);
  // The children, as far as they are built: a lazily added child that has
  // not been looked up yet answers only Name(), short_help, hidden and
  // IsAvailable(). Call BuildAll first to walk the whole tree.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  // The child named exactly `name` (hidden ones included), built, or null.
  Command* FindChild(std::string_view name);
  // Builds every lazily added command of this subtree.
  void BuildAll();
  Command* Parent() const { return parent_; }
  Command* Root();
  std::string Name() const;         // first word of `use`
  std::string CommandPath() const;  // "talvex soft install"
  bool Runnable() const { return static_cast<bool>(run) || static_cast<bool>(run_plain); }
  bool HasSubCommands() const;      // any child that is not hidden
  // Shown in lists and offered by suggestions and completion: not hidden, not
  // the root's help command, and runnable or with such children.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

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
  // Writes HelpText() to Out(); the root's own action can be just this.
  void PrintHelp();

  // --- running --------------------------------------------------------------
  // Runs the whole processing order for the given arguments (without the
  // program name) and prints any refusal on Err(). Returns the error that
  // refused the run, or none. Called on any command, it runs the root.
  Error Execute(const Args& args);

  // Adds the "help" and "completion" commands (and the hidden completion
  // request command) to a root that has sub-commands, if they are not there
  // yet. Execute and HelpText call it.
  void InitDefaultCommands();

 private:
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
  bool help_value_ = false;
  bool version_value_ = false;
  Command* help_command_ = nullptr;  // the root's own help command
  // Set while this command stands in for a lazily added one.
  std::function<std::unique_ptr<Command>()> make_;
  // Replaces the stand-in children_[i] with the command it stands for.
  Command* buildChild(size_t i);
};

}  // namespace talvex::cli
