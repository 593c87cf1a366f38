/*
 * Serves lookups by scanning the generated table from the start up to its entry with an empty
 * name. Both readers check the name's form first, and a miss is reported through a message ending
 * in kNotExist, the text IsNotExist looks for.
 */
#include "tmpls/fs.h"

#include "tmpls/fs_data.h"

namespace talvex::tmpls {

namespace {

constexpr std::string_view kNotExist = "file does not exist";

// A valid name inside the tree: no leading or trailing "/", no empty, "." or
// ".." parts (the top itself is ".").
bool validPath(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  // The last part sets start to size() + 1, which ends the loop. For "a//b" the second part is
  // empty and the name is refused.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace

Result<std::vector<DirEntry>> FS::ReadDir(std::string_view dir) const {
  if (!validPath(dir)) return Errorf("open {}: invalid argument", dir);
  // The tree is flat: only the top directory exists.
  if (dir != ".") return Errorf("open {}: {}", dir, kNotExist);
  std::vector<DirEntry> entries;
  for (const auto* f = internal::kFiles; !f->name.empty(); ++f)
    entries.push_back({std::string(f->name), false});
  return entries;
}

Result<std::string_view> FS::ReadFile(std::string_view name) const {
  if (!validPath(name)) return Errorf("open {}: {}", name, kNotExist);
  for (const auto* f = internal::kFiles; !f->name.empty(); ++f)
    if (f->name == name) return f->data;
  // Checked after the scan, so that "." gets its own error, which IsNotExist does not match.
  if (name == ".") return Errorf("read .: is a directory");
  return Errorf("open {}: {}", name, kNotExist);
}

// Compares only the end of the message, so an error wrapped with its cause's text last still
// matches. Text added after kNotExist would break this.
bool IsNotExist(const Error& err) {
  const std::string& m = err.message();
  return m.size() >= kNotExist.size() &&
         m.compare(m.size() - kNotExist.size(), kNotExist.size(), kNotExist) == 0;
}

const FS& Embedded() {
  static const FS fs;
  return fs;
}

}  // namespace talvex::tmpls
