// "Did you mean this?" for a word that names no sub-command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace talvex::cli {

// Single-byte insertions, deletions and substitutions between a and b,
// letter case ignored.
size_t EditDistance(std::string_view a, std::string_view b);

// The available sub-commands of `cmd`, in registration order, whose names
// are within two edits of `word` or begin with it (letter case ignored).
std::vector<std::string> SuggestionsFor(const Command& cmd, std::string_view word);

// "" or "\n\nDid you mean this?\n" and one "\t<name>\n" per suggestion.
std::string SuggestionText(const Command& cmd, std::string_view word);

}  // namespace talvex::cli
