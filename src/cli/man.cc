// Manual pages. The layout follows man-pages(7): section headings in
// capitals, tagged paragraphs for options, unfilled blocks for examples. Every
// text from the tree passes through one escaping routine, so a help text can
// never inject a roff request.
#include "cli/man.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "cli/parse.h"
#include "util/format.h"
#include "util/fs.h"

namespace talvex::cli {

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Tabs to spaces at stops of eight columns, counting characters rather than
// bytes, so that indentation made of tabs compares with one made of spaces.
std::string expandTabs(std::string_view line) {
  std::string out;
  size_t col = 0;
  for (size_t pos = 0; pos < line.size();) {
    if (line[pos] == '\t') {
      const size_t next = (col / 8 + 1) * 8;
      out.append(next - col, ' ');
      col = next;
      ++pos;
      continue;
    }
    size_t len = 1;
    util::DecodeRune(line, pos, &len);
    out.append(line.substr(pos, len));
    pos += len;
    ++col;
  }
  return out;
}

std::string trimRight(std::string s) {
  while (!s.empty() && isBlankChar(s.back())) s.pop_back();
  return s;
}

size_t indentOf(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trimRight(expandTabs(text.substr(start, end - start))));
    start = end + 1;
  }
  return lines;
}

// One line of text for roff. A backslash is printed, not interpreted; a
// leading dot or apostrophe stays text. Hyphens that belong to options
// ("-p", "--src-path") become minus signs so that they can be copied and
// typed; `literal` does that for every hyphen, as example command lines need.
std::string escape(std::string_view line, bool literal) {
  std::string out;
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out += "\\&";
  bool word_start = true;
  bool option_word = false;
  for (char c : line) {
    if (c == ' ') {
      word_start = true;
      option_word = false;
      out += c;
      continue;
    }
    if (c == '-') {
      if (literal || option_word || word_start) {
        out += "\\-";
        option_word = true;
      } else {
        out += '-';
      }
      word_start = false;
      continue;
    }
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    // "[--force]", "(-f)", "\"--path\"": an opening mark still starts a word.
    word_start = word_start && (c == '[' || c == '(' || c == '"' || c == '\'' || c == '<');
  }
  return out;
}

// A macro argument in double quotes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') {
      out += "\\(dq";
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// splitLines joined with breaks, blank lines dropped: for the bodies of tagged
// paragraphs, where a new paragraph would end the indentation.
std::string roffLines(std::string_view text) {
  std::string out;
  for (const std::string& line : splitLines(text)) {
    const size_t indent = indentOf(line);
    if (indent == line.size()) continue;
    if (!out.empty()) out += ".br\n";
    out += escape(std::string_view(line).substr(indent), false) + "\n";
  }
  return out;
}

std::string oneLine(std::string_view text) {
  std::string out;
  for (const std::string& line : splitLines(text)) {
    const size_t indent = indentOf(line);
    if (indent == line.size()) continue;
    if (!out.empty()) out += ' ';
    out += line.substr(indent);
  }
  return out;
}

std::string bold(std::string_view escaped) { return "\\fB" + std::string(escaped) + "\\fR"; }

std::string flagTag(const FlagRef& r) {
  std::string tag;
  if (r.letter != 0) tag = bold(escape(std::string("-") + r.letter, true)) + ", ";
  tag += bold(escape("--" + r.flag->name, true));
  const std::string word = r.flag->TypeWord();
  if (!word.empty()) tag += " \\fI" + escape(word, true) + "\\fR";
  return tag;
}

std::string flagSection(const std::string& title, std::vector<const FlagRef*> refs) {
  if (refs.empty()) return {};
  std::sort(refs.begin(), refs.end(),
            [](const FlagRef* a, const FlagRef* b) { return a->flag->name < b->flag->name; });
  std::string s = ".SH " + title + "\n";
  for (const FlagRef* r : refs) s += ".TP\n" + flagTag(*r) + "\n" + roffLines(r->flag->HelpWithDefault());
  return s;
}

std::string itemSection(const std::string& title, const std::vector<ManItem>& items, bool italic) {
  if (items.empty()) return {};
  std::string s = ".SH " + title + "\n";
  for (const ManItem& item : items) {
    const std::string term = escape(item.term, true);
    s += ".TP\n" + (italic ? "\\fI" + term + "\\fR" : bold(term)) + "\n" + roffLines(item.text);
  }
  return s;
}

std::vector<Command*> sortedChildren(const Command& cmd) {
  std::vector<Command*> out;
  for (const auto& c : cmd.Commands()) out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// The commands that get a page below the root: those help lists, less the
// help command, which is about help rather than about the program.
bool hasPage(const Command& cmd) { return cmd.Parent() == nullptr || cmd.IsAvailable(); }

// listed under COMMANDS exactly as help lists them: a runnable command that
// is not hidden and yet not available is the root's help command.
bool listed(const Command& cmd) { return !cmd.hidden && (cmd.IsAvailable() || cmd.Runnable()); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string pageRef(const Command& cmd, const std::string& section) {
  return ".BR " + escape(ManPageName(cmd), true) + " (" + section + ")";
}

void collectPages(Command& cmd, const ManOptions& opts, std::vector<ManPage>* pages) {
  pages->push_back(ManPage{ManPageName(cmd) + "." + opts.section, ManPageText(cmd, opts)});
  for (Command* c : sortedChildren(cmd))
    if (hasPage(*c)) collectPages(*c, opts, pages);
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::vector<std::string> lines = splitLines(text);
  auto blank = [](const std::string& l) { return indentOf(l) == l.size(); };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && blank(lines[first])) ++first;
  size_t base = std::string::npos;
  for (size_t i = first; i < lines.size(); ++i)
    if (!blank(lines[i])) base = std::min(base, indentOf(lines[i]));

  std::string out;
  bool paragraph = false;  // a blank line came before the next block
  bool after_text = false;  // the last output was a filled text line
  for (size_t i = first; i < lines.size();) {
    if (blank(lines[i])) {
      paragraph = true;
      ++i;
      continue;
    }
    if (paragraph) {
      out += ".PP\n";
      paragraph = false;
      after_text = false;
    }
    if (indentOf(lines[i]) == base) {
      if (after_text) out += ".br\n";
      out += escape(std::string_view(lines[i]).substr(base), false) + "\n";
      after_text = true;
      ++i;
      continue;
    }
    // An indented run: kept as it is written, relative indentation included.
    size_t end = i;
    size_t block = std::string::npos;
    while (end < lines.size() && !blank(lines[end]) && indentOf(lines[end]) > base) {
      block = std::min(block, indentOf(lines[end]));
      ++end;
    }
    out += ".RS 4\n.nf\n";
    for (; i < end; ++i) {
      const size_t indent = indentOf(lines[i]);
      out += std::string(indent - block, ' ') +
             escape(std::string_view(lines[i]).substr(indent), true) + "\n";
    }
    out += ".fi\n.RE\n";
    after_text = false;
  }
  return out;
}

std::string ManPageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPageText(Command& cmd, const ManOptions& opts) {
  cmd.Root()->InitDefaultCommands();
  const EffectiveFlags flags(cmd);
  const std::string name = ManPageName(cmd);
  const std::string path = cmd.CommandPath();

  // The coding line lets man's preconv read the UTF-8 texts wherever the page lies.
  std::string s = ".\\\" -*- coding: UTF-8 -*-\n";
  s += ".\\\" Generated from the command tree; change the help texts, not this file.\n";
  s += ".TH " + quoted(upper(name)) + " " + quoted(opts.section) + " " + quoted(opts.date) + " " +
       quoted(opts.source) + " " + quoted(opts.manual) + "\n";
  // Ragged right and no hyphenation: paths, flag names and Chinese text do
  // not take either well.
  s += ".nh\n.ad l\n";
  s += ".SH NAME\n" + escape(name, true) + " \\- " + escape(oneLine(cmd.short_help), false) + "\n";

  s += ".SH SYNOPSIS\n.nf\n";
  const bool list_children = cmd.HasAvailableSubCommands();
  if (cmd.Runnable()) {
    std::string rest = cmd.use.substr(cmd.Name().size());
    if (!flags.All().empty() && cmd.use.find("[flags]") == std::string::npos) rest += " [flags]";
    s += bold(escape(path, true)) + escape(rest, true) + "\n";
  }
  if (list_children) s += bold(escape(path, true)) + " [command]\n";
  if (!cmd.Runnable() && !list_children) s += bold(escape(path, true)) + "\n";
  s += ".fi\n";

  const std::string description =
      RoffText(cmd.long_help.empty() ? cmd.short_help : cmd.long_help);
  if (!description.empty()) s += ".SH DESCRIPTION\n" + description;

  if (list_children) {
    s += ".SH COMMANDS\n";
    for (Command* c : sortedChildren(cmd)) {
      if (!listed(*c)) continue;
      s += ".TP\n" + bold(escape(c->Name(), true)) + "\n" + roffLines(c->short_help);
    }
  }

  std::vector<const FlagRef*> local, inherited;
  for (const FlagRef& r : flags.All()) (r.inherited ? inherited : local).push_back(&r);
  s += flagSection("OPTIONS", local);
  s += flagSection("OPTIONS INHERITED FROM PARENT COMMANDS", inherited);

  if (cmd.Parent() == nullptr) s += itemSection("EXIT STATUS", opts.exit_status, false);
  s += itemSection("ENVIRONMENT", cmd.man_environment, false);
  s += itemSection("FILES", cmd.man_files, true);

  std::vector<std::string> refs;
  if (cmd.Parent() != nullptr) refs.push_back(pageRef(*cmd.Parent(), opts.section));
  for (Command* c : sortedChildren(cmd))
    if (hasPage(*c)) refs.push_back(pageRef(*c, opts.section));
  if (!refs.empty()) {
    s += ".SH SEE ALSO\n";
    for (size_t i = 0; i < refs.size(); ++i) s += refs[i] + (i + 1 < refs.size() ? ",\n" : "\n");
  }
  return s;
}

std::vector<ManPage> ManPages(Command& root, const ManOptions& opts) {
  root.Root()->InitDefaultCommands();
  root.BuildAll();
  std::vector<ManPage> pages;
  collectPages(root, opts, &pages);
  return pages;
}

Error GenerateManPages(Command& root, const ManOptions& opts, const std::string& dir) {
  if (Error e = util::MakeDirs(dir)) return e;
  for (const ManPage& page : ManPages(root, opts))
    if (Error e = util::WriteFileAtomic(dir + "/" + page.file_name, page.text)) return e;
  return {};
}

std::string ManDate(std::string_view source_date_epoch, const std::string& fallback) {
  int64_t seconds = 0;
  const char* begin = source_date_epoch.data();
  const char* end = begin + source_date_epoch.size();
  if (source_date_epoch.empty() || source_date_epoch[0] < '0' || source_date_epoch[0] > '9')
    return fallback;
  auto [ptr, ec] = std::from_chars(begin, end, seconds);
  if (ec != std::errc() || ptr != end) return fallback;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return fallback;
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return fallback;
  return buf;
}

}  // namespace talvex::cli
