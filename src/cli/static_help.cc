#include "cli/static_help.h"

#include <fmt/format.h>

#include "cli/defaults.h"
#include "cli/parse.h"

namespace talvex::cli {

namespace {

// Whether "--help" is the framework's own switch: a command may have taken
// the name for a flag of its own.
bool helpIsSwitch(Command& cmd) {
  cmd.InitHelpFlag();
  const EffectiveFlags flags(cmd);
  const FlagRef* r = flags.Lookup("help");
  return r != nullptr && r->flag->bool_var != nullptr;
}

void collect(Command& cmd, const std::string& path, StaticHelpTable* t, std::vector<Command*>* order) {
  if (cmd.disable_flag_parsing) return;
  if (helpIsSwitch(cmd)) {
    t->paths.push_back(path);
    order->push_back(&cmd);
  }
  for (const auto& c : cmd.Commands())
    collect(*c, path.empty() ? c->Name() : path + " " + c->Name(), t, order);
}

// A C++ string literal of any bytes: octal escapes keep it plain ASCII and
// cannot run into a following digit (they take at most three).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  return out + "\"";
}

// The entry whose path is exactly words[0, n), all of them command names.
const StaticHelp* findPath(std::span<const StaticHelp> table, std::span<const char* const> words, size_t n) {
  // Only names: a word that starts with "-" is a flag the table knows nothing
  // of, and a blank inside a word would match the separator of the paths.
  size_t length = n == 0 ? 0 : n - 1;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view w = words[i];
    if (w.empty() || w[0] == '-' || w.find(' ') != std::string_view::npos) return nullptr;
    length += w.size();
  }
  for (const StaticHelp& e : table) {
    if (e.path.size() != length) continue;
    size_t pos = 0;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      const std::string_view w = words[i];
      same = e.path.substr(pos, w.size()) == w && (i + 1 == n || e.path[pos + w.size()] == ' ');
      pos += w.size() + 1;
    }
    if (same) return &e;
  }
  return nullptr;
}

}  // namespace

Args PathWords(std::string_view path) {
  Args words;
  for (size_t pos = 0; pos < path.size();) {
    const size_t end = std::min(path.find(' ', pos), path.size());
    words.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

StaticHelpTable StaticHelpEntries(Command& root) {
  root.InitDefaultCommands();
  root.BuildAll();
  StaticHelpTable t;
  std::vector<Command*> order;
  collect(root, "", &t, &order);
  t.texts.reserve(order.size());
  t.completions.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    Command& c = *order[i];
    t.texts.push_back(c.HelpText());
    const Args path = PathWords(t.paths[i]);
    // Only a group's or the root's next word has candidates that depend on
    // nothing but the word: the sub-commands, and no files to fall back on.
    std::string answer;
    if (!c.complete_args && (!c.Runnable() || c.Parent() == nullptr)) {
      Args words = path;
      words.push_back("");
      const Completions all = Complete(root, words);
      if (all.directive == kCompleteNoFiles) answer = CompletionAnswer(all);
    }
    t.completions.push_back(std::move(answer));
    Args flag_words = path;
    flag_words.push_back("-");
    t.flag_completions.push_back(CompletionAnswer(Complete(root, flag_words)));
  }
  for (size_t i = 0; i < order.size(); ++i) {
    Command& c = *order[i];
    const EffectiveFlags flags(c);
    const FlagRef* h = flags.LookupLetter('h');
    t.entries.push_back(StaticHelp{t.paths[i], t.texts[i], h != nullptr && h->flag->name == "help",
                                   !c.Runnable(), t.completions[i], t.flag_completions[i]});
  }
  return t;
}

const StaticHelp* FindStaticHelp(std::span<const StaticHelp> table, std::span<const char* const> words) {
  size_t n = words.size();
  bool asked = false, by_letter = false;
  if (n > 0) {
    const std::string_view last = words[n - 1];
    if (last == "--help" || last == "-h") {
      asked = true;
      by_letter = last == "-h";
      --n;
    }
  }
  const StaticHelp* e = findPath(table, words, n);
  if (e == nullptr) return nullptr;
  if (asked) return !by_letter || e->letter_is_help ? e : nullptr;
  return e->prints_help_bare && n > 0 ? e : nullptr;
}

std::optional<std::string> FindStaticCompletion(std::span<const StaticHelp> table,
                                                std::span<const char* const> words) {
  if (words.size() < 2 || std::string_view(words[0]) != kCompleteRequestName) return std::nullopt;
  // A word with a line break or tab in it would match into a line's
  // description: the tree answers it.
  const std::string_view cur = words.back();
  if (cur.find_first_of("\t\n") != std::string_view::npos) return std::nullopt;
  const StaticHelp* e = findPath(table, words.subspan(1), words.size() - 2);
  if (e == nullptr) return std::nullopt;
  const bool flag = !cur.empty() && cur[0] == '-';
  // "--name=" asks for a value, which the tree knows how to offer.
  if (flag && cur.find('=') != std::string_view::npos) return std::nullopt;
  const std::string_view all = flag ? e->flag_completions : e->completions;
  if (all.empty()) return std::nullopt;
  // The candidates' lines, those of names that start with the word, then
  // the directive line, which is the answer's last.
  std::string out;
  std::string_view rest = all;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    if (rest.empty() || line.starts_with(cur)) out += line;
  }
  return out;
}

std::string StaticHelpSource(std::span<const StaticHelp> table, std::string_view header,
                             std::string_view qualified_name) {
  std::string s = "// Generated at build time from the command tree; do not edit.\n";
  s += fmt::format("#include \"{}\"\n\nnamespace {{\n\nconstinit const talvex::cli::StaticHelp kEntries[] = {{\n",
                   header);
  for (const StaticHelp& e : table)
    s += fmt::format("    {{{}, {}, {}, {}, {}, {}}},\n", literal(e.path), literal(e.text), e.letter_is_help,
                     e.prints_help_bare, literal(e.completions), literal(e.flag_completions));
  s += fmt::format("}};\n\n}}  // namespace\n\nconstinit const std::span<const talvex::cli::StaticHelp> {}(kEntries);\n",
                   qualified_name);
  return s;
}

}  // namespace talvex::cli
