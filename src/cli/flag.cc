/*
 * Declares flags, stores their values and words their defaults for help. A declaring method builds
 * a Flag holding the default as text, writes the default into the caller's variable, then passes
 * the flag to Add, which checks for clashes and takes ownership. During a parse, Set converts one
 * text by the flag's type and writes through the matching pointer, so the bound variable must live
 * as long as values may be set. The help side reads the text default, not the variable, so a
 * parsed value does not alter what help shows.
 */
#include "cli/flag.h"

#include <cstdio>
#include <cstdlib>

#include "util/duration.h"
#include "util/format.h"
#include "util/numbers.h"

namespace talvex::cli {

// Dereferences just the pointer that belongs to `type`. A parse failure returns before the store,
// so a refused value leaves the variable as it was. `changed` is not touched here.
Error Flag::Set(std::string_view value) {
  switch (type) {
    case FlagType::Bool: {
      Result<bool> b = util::ParseBool(value);
      if (!b) return b.error();
      *bool_var = *b;
      return {};
    }
    case FlagType::Int: {
      Result<int64_t> n = util::ParseInt(value);
      if (!n) return n.error();
      *int_var = *n;
      return {};
    }
    case FlagType::String:
      // Taken as it is, the empty text included; there is nothing to refuse.
      string_var->assign(value);
      return {};
    case FlagType::StringList:
      // Adds without splitting: "c,d" stays one element, and an empty text is an element too.
      list_var->emplace_back(value);
      return {};
    case FlagType::Duration: {
      Result<std::chrono::nanoseconds> d = util::ParseDuration(value);
      if (!d) return d.error();
      *duration_var = *d;
      return {};
    }
  }
  return {};
}

std::string Flag::TypeWord() const {
  switch (type) {
    case FlagType::String:
      return "string";
    case FlagType::Int:
      return "int";
    case FlagType::Duration:
      return "duration";
    case FlagType::StringList:
      return "stringArray";
    case FlagType::Bool:
      break;
  }
  // Reached for Bool, whose empty word tells the help code to print the name alone.
  return {};
}

// Compares text, so the literals here must match what the declaring methods write:
// std::to_string(0) gives "0", and util::FormatDuration has to give "0s" for a zero duration. A
// list has no declared default, so its text stays empty.
bool Flag::DefaultIsZero() const {
  switch (type) {
    case FlagType::Bool:
      return default_value == "false";
    case FlagType::Int:
      return default_value == "0";
    case FlagType::String:
    case FlagType::StringList:
      return default_value.empty();
    case FlagType::Duration:
      return default_value == "0s";
  }
  return true;
}

std::string Flag::HelpWithDefault() const {
  if (DefaultIsZero()) return help;
  if (type == FlagType::String) return help + " (default " + util::Quote(default_value) + ")";
  return help + " (default " + default_value + ")";
}

Flag* FlagSet::Bool(bool* var, std::string name, char shorthand, bool def, std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::Bool;
  f->help = std::move(help);
  f->default_value = def ? "true" : "false";
  f->bool_var = var;
  *var = def;
  return Add(std::move(f));
}

Flag* FlagSet::String(std::string* var, std::string name, char shorthand, std::string def,
                      std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::String;
  f->help = std::move(help);
  // Copied rather than moved, because the variable still needs `def` below.
  f->default_value = def;
  f->string_var = var;
  *var = std::move(def);
  return Add(std::move(f));
}

Flag* FlagSet::Int(int64_t* var, std::string name, char shorthand, int64_t def,
                   std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::Int;
  f->help = std::move(help);
  f->default_value = std::to_string(def);
  f->int_var = var;
  *var = def;
  return Add(std::move(f));
}

Flag* FlagSet::Duration(std::chrono::nanoseconds* var, std::string name, char shorthand,
                        std::chrono::nanoseconds def, std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::Duration;
  f->help = std::move(help);
  f->default_value = util::FormatDuration(def);
  f->duration_var = var;
  *var = def;
  return Add(std::move(f));
}

Flag* FlagSet::StringList(std::vector<std::string>* var, std::string name, char shorthand,
                          std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::StringList;
  f->help = std::move(help);
  f->list_var = var;
  // Set appends, so anything the caller left in the vector would otherwise come before the
  // command-line values.
  var->clear();
  return Add(std::move(f));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char c) const {
  // 0 marks a flag without a letter; without this check, looking up 0 would return the first such
  // flag.
  if (c == 0) return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand == c) return f.get();
  return nullptr;
}

// Takes ownership once the name and letter are known to be unique within this set. Other sets are
// not consulted, so a subcommand may reuse a letter of its parent.
Flag* FlagSet::Add(std::unique_ptr<Flag> f) {
  // A clash is a mistake in the program's own tree, found by its first run.
  if (f->name.empty() || Lookup(f->name) != nullptr ||
      (f->shorthand != 0 && LookupShorthand(f->shorthand) != nullptr) || f->shorthand == '-' ||
      f->shorthand == '=') {
    std::fprintf(stderr, "flag redefined or invalid: --%s\n", f->name.c_str());
    std::abort();
  }
  flags_.push_back(std::move(f));
  // The pointer stays valid when later declarations grow the vector: that moves the unique_ptrs,
  // not the Flags they own.
  return flags_.back().get();
}

}  // namespace talvex::cli
