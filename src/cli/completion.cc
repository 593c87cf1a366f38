// Shell completion: the "completion" command that prints a script for each
// shell, and the hidden request command through which those scripts ask the
// program itself for candidates, so they always match its command tree.
#include <algorithm>

#include "cli/defaults.h"
#include "cli/parse.h"

namespace talvex::cli {

namespace {

constexpr char kCompletionUse[] = "completion";
constexpr char kCompletionShort[] = "Generate the autocompletion script for the specified shell";

void writeText(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// A description fit for one line of the answer.
std::string oneLine(const std::string& text) {
  // Without a line break find gives npos and the whole text is kept. Tabs go too, because
  // CompletionAnswer puts a tab between value and description.
  std::string out = text.substr(0, text.find('\n'));
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

// IsAvailable turns down the root's own help command; this test lets Complete offer it all the
// same. Only a direct child of the root passes.
bool isHelpCommand(const Command& c) {
  return c.Name() == "help" && c.Parent() != nullptr && c.Parent()->Parent() == nullptr;
}

struct Scan {
  Args positional;
  std::vector<const Flag*> given;
  bool awaiting_value = false;  // the last word is a flag that wants a value
  const Flag* awaited = nullptr;  // that flag
  bool after_dashdash = false;
};

// Reads the words after the command's name the way the parser would, but
// never refuses: unknown flags are passed over.
Scan scanWords(const EffectiveFlags& flags, const Args& words) {
  Scan s;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An empty word and a lone "-" count as positional, as does everything after "--", even words
    // that look like flags.
    if (s.after_dashdash || w.size() < 2 || w[0] != '-') {
      s.positional.push_back(w);
      continue;
    }
    if (w == "--") {
      s.after_dashdash = true;
      continue;
    }
    if (w[1] == '-') {
      const size_t eq = w.find('=');
      // For "--name=x" eq is 6, so 4 characters from position 2 give "name". Without "=", npos as
      // the count takes the rest of the word.
      const FlagRef* r = flags.Lookup(std::string_view(w).substr(2, eq == std::string::npos ? eq : eq - 2));
      // Whether an unknown flag wants a value cannot be told, so the word after it is read on its
      // own and may count as positional.
      if (r == nullptr) continue;
      s.given.push_back(r->flag);
      if (r->flag->TakesValue() && eq == std::string::npos) {
        // The next word is this flag's value, even if it begins with "-"; skipping it keeps it out
        // of the positional count. With no next word, the value is what the user is typing now.
        if (i + 1 < words.size()) ++i;
        else {
          s.awaiting_value = true;
          s.awaited = r->flag;
        }
      }
      continue;
    }
    // Letters may be joined. If a and b are switches and c takes a value, "-abc x" gives all three
    // and skips x, while "-cab" gives only c, with "ab" as its value. An unknown letter ends the
    // reading of the word.
    for (size_t k = 1; k < w.size(); ++k) {
      const FlagRef* r = flags.LookupLetter(w[k]);
      if (r == nullptr) break;
      s.given.push_back(r->flag);
      if (!r->flag->TakesValue()) continue;
      if (k + 1 == w.size()) {
        if (i + 1 < words.size()) ++i;
        else {
          s.awaiting_value = true;
          s.awaited = r->flag;
        }
      }
      break;
    }
  }
  return s;
}

std::string replaceProg(std::string text, const std::string& prog) {
  // The search resumes after the inserted name, so a program name that itself contains "PROG" is
  // not replaced again.
  for (size_t pos = 0; (pos = text.find("PROG", pos)) != std::string::npos; pos += prog.size())
    text.replace(pos, 4, prog);
  return text;
}

std::unique_ptr<Command> newShellCommand(const std::string& prog, const std::string& shell,
                                         const std::string& long_help,
                                         std::string (*script)(const std::string&)) {
  auto c = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell,
                                     replaceProg(long_help, prog));
  c->exact_args = 0;
  c->skip_hooks = true;
  c->run = [script](Command& cmd, const Args&) -> Error {
    // The script gets the root's name at the time of the run; prog serves only the help text.
    writeText(cmd.Out(), script(cmd.Root()->Name()));
    return {};
  };
  return c;
}

}  // namespace

// One line per candidate, then a last line with the directive after a colon. A command that takes
// files and has no candidates is answered by ":0" alone.
std::string CompletionAnswer(const Completions& comps) {
  std::string text;
  for (const auto& [value, desc] : comps.items) {
    text += value;
    if (!desc.empty()) text += "\t" + desc;
    text += "\n";
  }
  text += ":" + std::to_string(comps.directive) + "\n";
  return text;
}

Completions Complete(Command& root, const Args& words) {
  Completions out;
  if (words.empty()) return out;
  const std::string& cur = words.back();
  Args rest;
  // The last word is still being typed and is kept out of the search. A half-typed word that
  // already equals a sub-command's name therefore completes among its siblings instead of leading
  // into that command.
  Command& cmd = *FindCommand(&root, Args(words.begin(), words.end() - 1), &rest);
  const EffectiveFlags flags(cmd);
  const Scan scan = scanWords(flags, rest);

  // This comes before the test for a leading "-", since a word in the place of a value is a value
  // whatever it begins with.
  if (scan.awaiting_value) {
    // A flag's value: its known choices, or else file names may do.
    for (const std::string& v : scan.awaited->value_choices)
      if (v.starts_with(cur)) out.items.emplace_back(v, "");
    // Known choices rule out file names even when none of them begins with the typed text.
    if (!scan.awaited->value_choices.empty()) out.directive = kCompleteNoFiles;
    return out;
  }
  if (!scan.after_dashdash && cur.size() >= 1 && cur[0] == '-') {
    out.directive = kCompleteNoFiles;
    // With "--name=" typed, no candidates are offered and directive 0 leaves file names open to
    // the shell.
    if (cur.find('=') != std::string::npos) {
      out.directive = 0;
      return out;
    }
    std::vector<const FlagRef*> refs;
    // A flag already on the line is not offered again, whether it was given by name or by letter,
    // since both lead to the same Flag.
    for (const FlagRef& r : flags.All())
      if (std::find(scan.given.begin(), scan.given.end(), r.flag) == scan.given.end()) refs.push_back(&r);
    std::sort(refs.begin(), refs.end(),
              [](const FlagRef* a, const FlagRef* b) { return a->flag->name < b->flag->name; });
    // Long forms come first, then letters, both in order of long name. Typing "-" can match both
    // kinds, "--" only long forms.
    for (const FlagRef* r : refs) {
      const std::string long_form = "--" + r->flag->name;
      if (long_form.starts_with(cur)) out.items.emplace_back(long_form, oneLine(r->flag->help));
    }
    for (const FlagRef* r : refs) {
      const std::string short_form = r->letter != 0 ? std::string("-") + r->letter : std::string();
      if (!short_form.empty() && short_form.starts_with(cur))
        out.items.emplace_back(short_form, oneLine(r->flag->help));
    }
    return out;
  }

  if (scan.positional.empty()) {
    std::vector<Command*> children;
    for (const auto& c : cmd.Commands())
      if (c->IsAvailable() || isHelpCommand(*c)) children.push_back(c.get());
    std::sort(children.begin(), children.end(),
              [](Command* a, Command* b) { return a->Name() < b->Name(); });
    for (Command* c : children)
      if (c->Name().starts_with(cur)) out.items.emplace_back(c->Name(), oneLine(c->short_help));
  }
  if (cmd.complete_args)
    for (const std::string& v : cmd.complete_args(cmd, scan.positional, cur))
      if (v.starts_with(cur)) out.items.emplace_back(v, "");

  // With exact_args 1 and one positional word already given, the word being typed would be the
  // second, so no files are offered. Without exact_args the command is never full.
  const bool args_full =
      cmd.exact_args && scan.positional.size() >= static_cast<size_t>(*cmd.exact_args);
  // A command with its own completer never falls back to file names, even when the completer
  // returns nothing.
  const bool takes_files = cmd.Runnable() && cmd.Parent() != nullptr && !args_full &&
                           !cmd.complete_args && out.items.empty();
  out.directive = takes_files ? 0 : kCompleteNoFiles;
  return out;
}

std::unique_ptr<Command> NewCompleteRequestCommand() {
  auto c = std::make_unique<Command>(std::string(kCompleteRequestName) + " [command-line]",
                                     "Request shell completion candidates");
  c->hidden = true;
  c->skip_hooks = true;
  c->disable_flag_parsing = true;
  c->run = [](Command& cmd, const Args& args) -> Error {
    // The search starts at the root because the words name a path from there, not below this
    // request command.
    writeText(cmd.Out(), CompletionAnswer(Complete(*cmd.Root(), args)));
    return {};
  };
  return c;
}

std::unique_ptr<Command> NewCompletionCommand(const std::string& prog) {
  auto c = std::make_unique<Command>(
      kCompletionUse, kCompletionShort,
      "Generate the autocompletion script for " + prog +
          " for the specified shell.\nSee each sub-command's help for details on how to use the "
          "generated script.\n");
  c->skip_hooks = true;
  c->AddCommand(newShellCommand(
      prog, "bash",
      "Generate the autocompletion script for the bash shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <(PROG completion bash)\n\n"
      "To load completions for every new session, save the output once as\n"
      "/etc/bash_completion.d/PROG (or in the bash-completion directory\n"
      "$XDG_DATA_HOME/bash-completion/completions/PROG).\n",
      BashScript));
  c->AddCommand(newShellCommand(
      prog, "zsh",
      "Generate the autocompletion script for the zsh shell.\n\n"
      "If shell completion is not already enabled in your environment you will need\n"
      "to enable it once:\n\n"
      "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <(PROG completion zsh)\n\n"
      "To load completions for every new session, save the output once as _PROG\n"
      "in a directory of your $fpath.\n",
      ZshScript));
  c->AddCommand(newShellCommand(
      prog, "fish",
      "Generate the autocompletion script for the fish shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tPROG completion fish | source\n\n"
      "To load completions for every new session, save the output once as\n"
      "~/.config/fish/completions/PROG.fish.\n",
      FishScript));
  c->AddCommand(newShellCommand(
      prog, "powershell",
      "Generate the autocompletion script for powershell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tPROG completion powershell | Out-String | Invoke-Expression\n\n"
      "To load completions for every new session, add the output of the above\n"
      "command to your powershell profile.\n",
      PowerShellScript));
  return c;
}

LazyCommand LazyCompletionCommand(const std::string& prog) {
  // prog is captured by copy, since the function runs later, when the caller's string may be gone.
  return {kCompletionUse, kCompletionShort, [prog] { return NewCompletionCommand(prog); }};
}

}  // namespace talvex::cli
