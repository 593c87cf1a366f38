#include "cmd/cmdline.h"

#include "util/format.h"
#include "util/redact.h"
#include "util/strings.h"

namespace talvex::cmd {

namespace {

constexpr const char* kHidden = "***";

bool isSecret(const cli::Flag& f) {
  return f.TakesValue() && util::AsciiLower(f.name).find("password") != std::string::npos;
}

// The flag that a letter names for `cmd`: its own flags first, then those
// its ancestors hand down, nearest first, as the parser resolves it.
const cli::Flag* lookupLetter(cli::Command& cmd, char letter) {
  if (const cli::Flag* f = cmd.Flags().LookupShorthand(letter)) return f;
  for (cli::Command* c = &cmd; c != nullptr; c = c->Parent())
    if (const cli::Flag* f = c->PersistentFlags().LookupShorthand(letter)) return f;
  return nullptr;
}

std::string shown(const std::string& word) {
  if (word.empty() || word.find_first_of(" \t\"'") != std::string::npos) return util::Quote(word);
  return word;
}

}  // namespace

std::string LoggedCommandLine(cli::Command& cmd, const cli::Args& args) {
  std::string line = cmd.Root()->Name();
  auto add = [&line](const std::string& word) { line += " " + shown(word); };
  bool flags_ended = cmd.disable_flag_parsing;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // The value of a flag that takes one is the next word, whatever it is.
    auto add_value = [&](bool secret) {
      if (i + 1 >= args.size()) return;
      ++i;
      add(secret ? std::string(kHidden) : util::RedactURLs(args[i]));
    };
    if (flags_ended || w.size() < 2 || w[0] != '-') {
      add(util::RedactURLs(w));
    } else if (w == "--") {
      flags_ended = true;
      add(w);
    } else if (w[1] == '-') {
      const size_t eq = w.find('=');
      const cli::Flag* f = cmd.LookupFlag(w.substr(2, eq == std::string::npos ? eq : eq - 2));
      const bool secret = f != nullptr && isSecret(*f);
      if (eq != std::string::npos) {
        add(secret ? w.substr(0, eq + 1) + kHidden : util::RedactURLs(w));
      } else {
        add(w);
        if (f != nullptr && f->TakesValue()) add_value(secret);
      }
    } else {
      // Letters; the first that takes a value takes the rest of the word,
      // or the next word when the rest is empty.
      size_t k = 1;
      const cli::Flag* f = nullptr;
      for (; k < w.size(); ++k) {
        f = lookupLetter(cmd, w[k]);
        if (f != nullptr && f->TakesValue()) break;
      }
      if (k >= w.size()) {
        add(w);
      } else if (k + 1 < w.size()) {
        add(isSecret(*f) ? w.substr(0, k + 1) + kHidden : util::RedactURLs(w));
      } else {
        add(w);
        add_value(isSecret(*f));
      }
    }
  }
  return line;
}

}  // namespace talvex::cmd
