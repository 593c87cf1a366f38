/*
 * Gives a root with sub-commands its help, completion and completion-request commands, and
 * implements help itself. Both callbacks of help resolve their words from the root with
 * FindCommand, and the words left over decide what happens: help text, an unknown-topic message or
 * a list of names. Execute calls the setup before it selects a command.
 */
#include "cli/defaults.h"

#include <algorithm>

#include "cli/parse.h"
#include "util/format.h"

namespace talvex::cli {

namespace {

void writeText(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// A word in back quotes where it can stand in them, else double-quoted.
std::string backQuote(const std::string& w) {
  for (size_t pos = 0; pos < w.size();) {
    size_t len = 1;
    const char32_t c = util::DecodeRune(w, pos, &len);
    // U+FFFD with a length of 1 marks an invalid byte; the genuine character takes three bytes in
    // UTF-8 and may stay in back quotes.
    if (c == '`' || c == 0xFEFF || (c == 0xFFFD && len == 1) || (c < 0x20 && c != '\t') || c == 0x7F)
      return util::Quote(w);
    pos += len;
  }
  return "`" + w + "`";
}

// The words of a help request name no command when the root would refuse them.
bool namesNoCommand(Command* root, Command* target, const Args& rest) {
  // Matches the test in Execute: a root with exact_args takes words of its own, and one without
  // children has no command names to miss.
  return target == root && !root->exact_args && !root->Commands().empty() &&
         FirstPositionalWord(EffectiveFlags(*root), rest) != std::string::npos;
}

}  // namespace

std::unique_ptr<Command> NewHelpCommand() {
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->run = [](Command& cmd, const Args& args) -> Error {
    Command* root = cmd.Root();
    Args rest;
    Command* target = FindCommand(root, args, &rest);
    if (namesNoCommand(root, target, rest)) {
      std::string topic = "[";
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " " : "") + backQuote(args[i]);
      writeText(cmd.Err(), "Unknown help topic " + topic + "]\n");
      writeText(cmd.Err(), root->UsageText());
      return {};
    }
    target->PrintHelp();
    return {};
  };
  help->complete_args = [](Command& cmd, const Args& args, const std::string&) {
    Command* root = cmd.Root();
    Args rest;
    Command* target = FindCommand(root, args, &rest);
    std::vector<std::string> names;
    // Leftover words mean the path does not lead to a command, so there is nothing to offer below
    // it.
    if (!rest.empty()) return names;
    for (const auto& c : target->Commands())
      if (c->IsAvailable()) names.push_back(c->Name());
    std::sort(names.begin(), names.end());
    return names;
  };
  return help;
}

void Command::InitDefaultCommands() {
  // The flag makes repeated runs add nothing twice. The FindChild tests below let a program's own
  // command of the same name win.
  if (defaults_added_ || parent_ != nullptr || children_.empty()) return;
  defaults_added_ = true;
  if (FindChild("help") == nullptr) {
    help_command_ = AddCommand(NewHelpCommand());
    help_command_->long_help = "Help provides help for any command in the application.\nSimply type " +
                               Name() + " help [path to command] for full details.";
  }
  if (FindChild("completion") == nullptr) AddLazyCommand(LazyCompletionCommand(Name()));
  if (FindChild(kCompleteRequestName) == nullptr) AddCommand(NewCompleteRequestCommand());
}

}  // namespace talvex::cli
