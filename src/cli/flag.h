// Typed flags bound to caller-owned variables.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace talvex::cli {

enum class FlagType { Bool, String, Int, Duration, StringList };

struct Flag {
  std::string name;        // long name, without dashes
  char shorthand = 0;      // one letter, or 0 for none
  FlagType type = FlagType::Bool;
  std::string help;
  std::string default_value;  // its text form, as help shows it
  bool changed = false;       // given on the command line (whatever its value)
  bool* bool_var = nullptr;
  std::string* string_var = nullptr;
  int64_t* int_var = nullptr;
  std::chrono::nanoseconds* duration_var = nullptr;
  // A repeatable flag: each occurrence adds its value, in command-line order.
  std::vector<std::string>* list_var = nullptr;
  // The values shell completion offers for this flag; empty: file names.
  std::vector<std::string> value_choices;
  // Left out of the help and usage texts (a program whose help is fixed
  // text); still parsed, completed and described in manual pages.
  bool hidden_in_help = false;

  // Parses and stores a value; the reason on refusal (without the flag's
  // name: the parser adds that).
  Error Set(std::string_view value);
  // The word help shows after the name: "string", "int", "duration",
  // "stringArray", or empty.
  std::string TypeWord() const;
  // A boolean flag given bare means true, so it never takes the next word.
  bool TakesValue() const { return type != FlagType::Bool; }
  // Whether help leaves out the "(default ...)" suffix.
  bool DefaultIsZero() const;
  // The help text followed by the default where it is not the zero value:
  // ` (default "x")` for a text, ` (default 4)` for a number, ` (default
  // 30m0s)` for a duration.
  std::string HelpWithDefault() const;
};

// Flags in declaration order; help lists them by name. Declaring a long
// name or a letter twice in one set is a programming error and aborts.
class FlagSet {
 public:
  Flag* Bool(bool* var, std::string name, char shorthand, bool def, std::string help);
  Flag* String(std::string* var, std::string name, char shorthand, std::string def,
               std::string help);
  Flag* Int(int64_t* var, std::string name, char shorthand, int64_t def, std::string help);
  // Values such as "90s", "30m", "1h30m" (util::ParseDuration).
  Flag* Duration(std::chrono::nanoseconds* var, std::string name, char shorthand,
                 std::chrono::nanoseconds def, std::string help);
  // Repeatable: --alias a --alias b gives {"a", "b"}; starts empty.
  Flag* StringList(std::vector<std::string>* var, std::string name, char shorthand, std::string help);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

 private:
  Flag* Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace talvex::cli
