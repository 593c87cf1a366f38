// The help and usage texts. Their layout is part of the program's interface,
// so every space and line break here is deliberate.
#include <algorithm>

#include "cli/command.h"
#include "cli/parse.h"
#include "util/format.h"

namespace talvex::cli {

namespace {

// Works on decoded characters, not bytes: 0x85 and 0xA0 also occur as continuation bytes inside
// other UTF-8 characters, so a byte test could cut a character in two.
bool isSpaceRune(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Scans forward, because UTF-8 is decoded from the front, and remembers the position just after
// the last character that is not white space. "ab \n" gives end = 2; a text of nothing but white
// space gives an empty string.
std::string trimRightSpace(std::string_view s) {
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    size_t len = 1;
    const char32_t c = util::DecodeRune(s, pos, &len);
    pos += len;
    if (!isSpaceRune(c)) end = pos;
  }
  return std::string(s.substr(0, end));
}

// Characters rather than bytes, so that a non-ASCII command name is not padded too little. A
// double-width character still counts as one.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) {
    size_t len = 1;
    util::DecodeRune(s, pos, &len);
    pos += len;
  }
  return n;
}

// Uses the letter of the FlagRef, not the flag's own shorthand, since a nearer flag may have taken
// it. Six spaces replace "  -x, " when there is no letter, which keeps the long names in one
// column.
std::string flagStart(const FlagRef& r) {
  std::string start = r.letter != 0 ? std::string("  -") + r.letter + ", --" + r.flag->name
                                    : "      --" + r.flag->name;
  const std::string word = r.flag->TypeWord();
  if (!word.empty()) start += " " + word;
  return start;
}

// The flag lines of one block: help texts start three columns after the
// longest flag part; a help text's own line breaks keep that indentation.
std::string flagUsages(std::vector<const FlagRef*> refs) {
  std::sort(refs.begin(), refs.end(),
            [](const FlagRef* a, const FlagRef* b) { return a->flag->name < b->flag->name; });
  size_t longest = 0;
  for (const FlagRef* r : refs) longest = std::max(longest, flagStart(*r).size());
  // With "  -l, --level int" as the longest part, 17 wide, help texts start after 20 columns, and
  // "  -h, --help", 12 wide, gets 17 - 12 + 3 = 8 spaces.
  const std::string indent(longest + 3, ' ');
  std::string out;
  for (const FlagRef* r : refs) {
    const Flag& f = *r->flag;
    const std::string start = flagStart(*r);
    const std::string text = f.HelpWithDefault();
    out += start;
    out.append(longest - start.size() + 3, ' ');
    for (char c : text) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  // Drops the last line break; UsageText adds its own separators between blocks.
  return trimRightSpace(out);
}

}  // namespace

std::string Command::UsageText() {
  // Has to come before the children are read, or the help and completion commands would be missing
  // from the root's list.
  Root()->InitDefaultCommands();
  // Must outlive `local` and `inherited` below, which point into it.
  const EffectiveFlags flags(*this);
  const bool list_children = HasAvailableSubCommands();

  std::string s = "Usage:";
  if (Runnable()) {
    s += "\n  ";
    s += parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
    // Flags hidden from help count here too, so a command can show "[flags]" for flags that the
    // blocks below leave out.
    if (!flags.All().empty() && use.find("[flags]") == std::string::npos) s += " [flags]";
  }
  if (list_children) s += "\n  " + CommandPath() + " [command]";

  if (list_children) {
    std::vector<Command*> sorted;
    // The minimum name width. The loop below widens it over all children, including those that are
    // then not listed.
    size_t pad = 11;
    for (const auto& c : children_) {
      sorted.push_back(c.get());
      pad = std::max(pad, runeCount(c->Name()));
    }
    std::sort(sorted.begin(), sorted.end(),
              [](Command* a, Command* b) { return a->Name() < b->Name(); });
    s += "\n\nAvailable Commands:";
    for (Command* c : sorted) {
      // The help command does not count as available but is listed all the same.
      if (!c->IsAvailable() && c != help_command_) continue;
      const std::string name = c->Name();
      s += "\n  " + name + std::string(pad - runeCount(name), ' ') + " " + c->short_help;
    }
  }

  std::vector<const FlagRef*> local, inherited;
  for (const FlagRef& r : flags.All())
    if (!r.flag->hidden_in_help) (r.inherited ? inherited : local).push_back(&r);
  if (!local.empty()) s += "\n\nFlags:\n" + flagUsages(local);
  if (!inherited.empty()) s += "\n\nGlobal Flags:\n" + flagUsages(inherited);

  if (list_children)
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  s += "\n";
  return s;
}

std::string Command::HelpText() {
  Root()->InitDefaultCommands();
  // Trailing white space is cut so that exactly one blank line separates the description from the
  // usage, however the text ends.
  std::string out = trimRightSpace(long_help.empty() ? short_help : long_help);
  if (!out.empty()) out += "\n\n";
  // A topic without an action or children ends after its description and the blank line.
  if (Runnable() || !children_.empty()) out += UsageText();
  return out;
}

}  // namespace talvex::cli
