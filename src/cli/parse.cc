/*
 * Resolves a command line in two passes over the same words. FindCommand walks down from the root,
 * rebuilding EffectiveFlags at each level and using scanWords to step over flags and their values
 * without storing any. ParseFlags then reads the words that are left, with the flags of the
 * command that was found, and writes values straight into the Flag objects. Each FlagRef points at
 * a flag its command owns, so the command tree must outlive the EffectiveFlags built from it.
 */
#include "cli/parse.h"

#include <fmt/format.h>

#include "util/format.h"

namespace talvex::cli {

// Earlier loops win, so their order is the precedence between flags. The Init calls run first so
// that flags they add are in the lists by then.
EffectiveFlags::EffectiveFlags(Command& cmd) {
  cmd.InitHelpFlag();
  cmd.InitVersionFlag();
  auto add = [this](Flag* f, bool inherited) {
    if (Lookup(f->name) != nullptr) return;
    char letter = f->shorthand;
    // Only this view loses the letter; the Flag keeps its shorthand for other commands. With -p
    // already taken, a later flag with shorthand p gets letter 0 here.
    if (letter != 0 && LookupLetter(letter) != nullptr) letter = 0;
    refs_.push_back(FlagRef{f, letter, inherited});
  };
  for (const auto& f : cmd.Flags().All()) add(f.get(), false);
  for (const auto& f : cmd.PersistentFlags().All()) add(f.get(), false);
  for (Command* p = cmd.Parent(); p != nullptr; p = p->Parent())
    for (const auto& f : p->PersistentFlags().All()) add(f.get(), true);
}

const FlagRef* EffectiveFlags::Lookup(std::string_view name) const {
  for (const FlagRef& r : refs_)
    if (r.flag->name == name) return &r;
  return nullptr;
}

const FlagRef* EffectiveFlags::LookupLetter(char c) const {
  // Letter 0 marks a flag without one, so a NUL byte would otherwise match the first such flag.
  if (c == 0) return nullptr;
  for (const FlagRef& r : refs_)
    if (r.letter == c) return &r;
  return nullptr;
}

namespace {

// The scan both lookups share. With `positional`, words after "--", the
// empty word and a lone "-" count as well: they are positional arguments,
// though no command is named by them.
size_t scanWords(const EffectiveFlags& flags, const Args& args, bool positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // For {"--", "foo"} the positional scan gives 1 and the plain scan npos; a trailing "--" gives
    // npos in both.
    if (s == "--") return positional && i + 1 < args.size() ? i + 1 : std::string::npos;
    if (positional && (s.empty() || s == "-")) return i;
    const bool has_eq = s.find('=') != std::string::npos;
    if (s.size() > 2 && s[0] == '-' && s[1] == '-' && !has_eq) {
      const FlagRef* r = flags.Lookup(std::string_view(s).substr(2));
      // An unknown flag skips a word too, so for "--foo soft" the search stays at the root, whose
      // parse then reports --foo.
      if (r == nullptr || r->flag->TakesValue()) ++i;
      continue;
    }
    if (s.size() == 2 && s[0] == '-' && !has_eq) {
      const FlagRef* r = s[1] == '-' ? nullptr : flags.LookupLetter(s[1]);
      if (r == nullptr || r->flag->TakesValue()) ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') return i;
  }
  return std::string::npos;
}

}  // namespace

size_t FirstPlainWord(const EffectiveFlags& flags, const Args& args) {
  return scanWords(flags, args, false);
}

size_t FirstPositionalWord(const EffectiveFlags& flags, const Args& args) {
  return scanWords(flags, args, true);
}

namespace {

std::string displayName(const FlagRef& r) {
  if (r.letter != 0) return fmt::format("-{}, --{}", r.letter, r.flag->name);
  return "--" + r.flag->name;
}

Error store(const FlagRef& r, std::string_view value) {
  if (Error e = r.flag->Set(value))
    return Errorf("invalid argument {} for {} flag: {}", util::Quote(value),
                  util::Quote(displayName(r)), e.message());
  // Marked only once Set has accepted the value, and also when that value equals the default.
  r.flag->changed = true;
  return {};
}

// One "--name[=value]" word; `next` is advanced past a consumed value.
Error parseLong(const EffectiveFlags& flags, const std::string& s, const Args& args,
                size_t* next) {
  std::string_view name = std::string_view(s).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Errorf("bad flag syntax: {}", s);
  std::string_view value;
  bool has_value = false;
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_value = true;
  }
  const FlagRef* r = flags.Lookup(name);
  if (r == nullptr) return Errorf("unknown flag: --{}", name);
  if (!has_value) {
    // A bare boolean does not look ahead: "--verbose false" leaves "false" as a positional word.
    if (!r->flag->TakesValue()) {
      value = "true";
    } else if (*next < args.size()) {
      value = args[(*next)++];
    } else {
      return Errorf("flag needs an argument: {}", s);
    }
  }
  return store(*r, value);
}

// One "-abc" word: boolean letters, the last one possibly taking a value
// that is joined, written after "=", or the next word.
Error parseShort(const EffectiveFlags& flags, const std::string& s, const Args& args,
                 size_t* next) {
  // Refusals name the whole group of letters as it was written.
  const std::string_view group = std::string_view(s).substr(1);
  std::string_view letters = group;
  // Traced for "-fnt rpm": f and n store "true" and pass on the remaining letters, then t has
  // nothing joined and takes "rpm" from the next word.
  while (!letters.empty()) {
    const char c = letters[0];
    const FlagRef* r = flags.LookupLetter(c);
    if (r == nullptr)
      return Errorf("unknown shorthand flag: {} in -{}",
                    util::QuoteRune(static_cast<unsigned char>(c)), group);
    std::string_view value;
    std::string_view rest = letters.substr(1);
    // Tested before TakesValue so that a boolean accepts "-v=true" too.
    if (letters.size() >= 2 && letters[1] == '=') {  // "-p=" gives the empty text
      value = letters.substr(2);
      rest = {};
    } else if (!r->flag->TakesValue()) {
      value = "true";
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      rest = {};
    } else if (*next < args.size()) {
      value = args[(*next)++];
    } else {
      return Errorf("flag needs an argument: {} in -{}",
                    util::QuoteRune(static_cast<unsigned char>(c)), group);
    }
    // Letters before a refused one stay stored: "-fxz" has already set f when x fails.
    if (Error e = store(*r, value)) return e;
    letters = rest;
  }
  return {};
}

}  // namespace

Error ParseFlags(const EffectiveFlags& flags, const Args& args, Args* positional) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s.size() < 2 || s[0] != '-') {
      positional->push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        positional->insert(positional->end(), args.begin() + static_cast<long>(i), args.end());
        return {};
      }
      if (Error e = parseLong(flags, s, args, &i)) return e;
    } else {
      if (Error e = parseShort(flags, s, args, &i)) return e;
    }
  }
  return {};
}

Command* FindCommand(Command* root, const Args& args, Args* rest) {
  Command* cmd = root;
  *rest = args;
  for (;;) {
    const size_t i = FirstPlainWord(EffectiveFlags(*cmd), *rest);
    if (i == std::string::npos) break;
    Command* child = cmd->FindChild((*rest)[i]);
    if (child == nullptr) break;
    // Only the command word goes; flags before it stay for ParseFlags. The next round rescans from
    // the start with the child's flags, which can differ in whether a flag takes a value.
    rest->erase(rest->begin() + static_cast<long>(i));
    cmd = child;
  }
  return cmd;
}

}  // namespace talvex::cli
