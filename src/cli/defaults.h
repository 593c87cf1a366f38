// The commands the framework adds to every root with sub-commands.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace talvex::cli {

std::unique_ptr<Command> NewHelpCommand();
// "completion" with its bash, zsh, fish and powershell sub-commands.
std::unique_ptr<Command> NewCompletionCommand(const std::string& prog);
// The same, built only when a run reaches it (its scripts' texts are long).
LazyCommand LazyCompletionCommand(const std::string& prog);
// The hidden command that the scripts call: "__complete <words...> <partial>".
std::unique_ptr<Command> NewCompleteRequestCommand();

inline constexpr const char kCompleteRequestName[] = "__complete";

// Directive bits of a completion answer (its last line, ":N").
inline constexpr int kCompleteNoFiles = 4;

struct Completions {
  std::vector<std::pair<std::string, std::string>> items;  // candidate, description
  int directive = 0;
};

// Candidates for the last of `words` (the words after the program name, the
// last one being the partial word under the cursor, possibly empty).
Completions Complete(Command& root, const Args& words);
// What the request command prints: a line per candidate ("value" or
// "value<TAB>description"), then ":<directive>".
std::string CompletionAnswer(const Completions& comps);

// The script texts; `prog` is the program's name as found on PATH.
std::string BashScript(const std::string& prog);
std::string ZshScript(const std::string& prog);
std::string FishScript(const std::string& prog);
std::string PowerShellScript(const std::string& prog);

}  // namespace talvex::cli
