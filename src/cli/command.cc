#include "cli/command.h"

#include "cli/parse.h"

namespace talvex::cli {

Command::Command(std::string use_line, std::string short_text, std::string long_text)
    : use(std::move(use_line)), short_help(std::move(short_text)), long_help(std::move(long_text)) {}

Command::~Command() = default;

Flag* Command::LookupFlag(std::string_view name) {
  const EffectiveFlags flags(*this);
  const FlagRef* r = flags.Lookup(name);
  return r != nullptr ? r->flag : nullptr;
}

void Command::MarkFlagRequired(const std::string& name) { required_.push_back(name); }

void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  one_required_.push_back(std::move(names));
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_.push_back(std::move(names));
}

void Command::InitHelpFlag() {
  // Only the command's own two sets are searched, so an inherited flag named help does not stop
  // this one. After a first call the lookup finds the flag it added, which makes later calls do
  // nothing.
  if (local_flags_.Lookup("help") != nullptr || persistent_flags_.Lookup("help") != nullptr)
    return;
  // A letter the command already uses for something else stays with it.
  const char letter = local_flags_.LookupShorthand('h') == nullptr &&
                              persistent_flags_.LookupShorthand('h') == nullptr
                          ? 'h'
                          : 0;
  local_flags_.Bool(&help_value_, "help", letter, false, "help for " + Name());
}

void Command::InitVersionFlag() {
  if (parent_ != nullptr || version.empty()) return;
  if (local_flags_.Lookup("version") != nullptr || persistent_flags_.Lookup("version") != nullptr)
    return;
  Flag* f = local_flags_.Bool(&version_value_, "version", 0, false, "version for " + Name());
  f->hidden_in_help = true;
}

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

void Command::AddLazyCommand(LazyCommand child) {
  auto stand_in = std::make_unique<Command>(std::move(child.use), std::move(child.short_help));
  stand_in->make_ = std::move(child.make);
  AddCommand(std::move(stand_in));
}

Command* Command::buildChild(size_t i) {
  std::unique_ptr<Command>& slot = children_[i];
  if (!slot->make_) return slot.get();
  std::unique_ptr<Command> built = slot->make_();
  // The slot is filled without AddCommand, so the parent link has to be set here. make_ must not
  // return null, as its result is used at once.
  built->parent_ = this;
  slot = std::move(built);
  return slot.get();
}

Command* Command::FindChild(std::string_view name) {
  // Names are compared before anything is built, so a lookup builds at most one child. If two
  // share a name, the first registered wins.
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i]->Name() == name) return buildChild(i);
  return nullptr;
}

void Command::BuildAll() {
  for (size_t i = 0; i < children_.size(); ++i) buildChild(i)->BuildAll();
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

std::string Command::Name() const {
  const size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

bool Command::HasSubCommands() const {
  for (const auto& c : children_)
    if (!c->hidden) return true;
  return false;
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  if (make_) return true;  // what LazyCommand promises
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_)
    if (c->IsAvailable()) return true;
  return false;
}

void Command::SetOutput(std::FILE* out, std::FILE* err) {
  out_ = out;
  err_ = err;
}

std::FILE* Command::Out() {
  Command* r = Root();
  return r->out_ != nullptr ? r->out_ : stdout;
}

std::FILE* Command::Err() {
  Command* r = Root();
  return r->err_ != nullptr ? r->err_ : stderr;
}

void Command::PrintHelp() {
  const std::string text = HelpText();
  std::fwrite(text.data(), 1, text.size(), Out());
}

}  // namespace talvex::cli
