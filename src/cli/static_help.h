// Help texts answered without building the command tree. A program can
// write, at build time, the help of every command as its tree prints it
// (StaticHelpEntries), and answer a request that can only mean "print that
// help" from the table (FindStaticHelp) before it builds anything: a help
// request then costs little more than starting a process. Everything else,
// and any request the table is not sure about, goes through the tree.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace talvex::cli {

struct StaticHelp {
  std::string_view path;  // the names below the root, separated by blanks; "" is the root
  std::string_view text;  // the help exactly as the command prints it
  bool letter_is_help;    // "-h" asks for help (no flag of the command took the letter)
  bool prints_help_bare;  // the path alone prints the help (a group without action)
  // The completion request's answer for the word after the path, when it is
  // not a flag and the same whatever the word (its lines are then only
  // those that start with it): the sub-commands of a group or of the root.
  // Empty: the tree answers.
  std::string_view completions;
  // The answer for a flag ("-", "--f") after the path, when no flag is
  // given before it: every flag's line, long forms then letters, of which
  // those that start with the word are the answer. Empty: the tree answers.
  std::string_view flag_completions;
};

// Owned texts of one tree; entries() views them.
struct StaticHelpTable {
  std::vector<std::string> paths, texts, completions, flag_completions;
  std::vector<StaticHelp> entries;
};

// The command names of an entry's path ("soft install": soft, install).
Args PathWords(std::string_view path);

// Every command of the tree whose help a request can ask for: all but those
// that take their words unparsed. Builds the whole tree.
StaticHelpTable StaticHelpEntries(Command& root);

// The entry whose help `words` (the arguments after the program's name)
// ask for, when they are exactly a path of command names followed by
// "--help" or "-h", or the path of a group alone; null otherwise.
const StaticHelp* FindStaticHelp(std::span<const StaticHelp> table, std::span<const char* const> words);

// The completion request's answer when `words` (the arguments after the
// program's name) are the request command, a path of command names and a
// partial word, and the entry of that path answers statically for it (a
// sub-command's name, or a flag's without "="); nothing otherwise.
std::optional<std::string> FindStaticCompletion(std::span<const StaticHelp> table,
                                                std::span<const char* const> words);

// The table as a C++ source file that includes `header` (which declares
// the name) and defines `const std::span<const StaticHelp> qualified_name`.
std::string StaticHelpSource(std::span<const StaticHelp> table, std::string_view header,
                             std::string_view qualified_name);

}  // namespace talvex::cli
