// The flags one command accepts and the scanning of its command line. Used
// by the executor, help and completion; not part of the public interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/flag.h"
#include "util/error.h"

namespace talvex::cli {

// One flag as a command sees it. An inherited flag whose letter a nearer
// flag already holds keeps only its long name here.
struct FlagRef {
  Flag* flag = nullptr;
  char letter = 0;
  bool inherited = false;
};

// A command's effective flags: its local flags, its own persistent flags,
// then the persistent flags of each ancestor, nearest first. The first
// declaration of a long name wins, so a local flag shadows an inherited one
// of the same name completely, letter included.
class EffectiveFlags {
 public:
  explicit EffectiveFlags(Command& cmd);
  const FlagRef* Lookup(std::string_view name) const;
  const FlagRef* LookupLetter(char c) const;
  const std::vector<FlagRef>& All() const { return refs_; }

 private:
  std::vector<FlagRef> refs_;
};

// Index of the first word of `args` that is neither a flag nor the value of
// one, or npos. A "--name" or "-x" that takes a value, or that the command
// does not know, is taken to consume the next word; "--" ends the scan.
size_t FirstPlainWord(const EffectiveFlags& flags, const Args& args);

// The same, but words after "--", the empty word and a lone "-" count too:
// the first positional argument, for refusing words a command cannot take.
size_t FirstPositionalWord(const EffectiveFlags& flags, const Args& args);

// Parses the flags in `args`, storing values and marking flags changed;
// the remaining words go to `positional`. Stops at the first error.
Error ParseFlags(const EffectiveFlags& flags, const Args& args, Args* positional);

// Follows the leading words from `root` to the command they name; `rest`
// receives the arguments with those words removed.
Command* FindCommand(Command* root, const Args& args, Args* rest);

}  // namespace talvex::cli
