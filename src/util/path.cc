/*
 * Works on paths purely as text. Parts does the splitting, Clean resolves ".." over its result,
 * and Join and Dir pass what they build through Clean; Base only cuts the string.
 */
#include "util/path.h"

namespace talvex::util {

std::vector<std::string_view> Parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    // The parts are views into the caller's text, which must outlive them.
    std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t leading_dotdots = 0;  // ".." that cannot be removed (relative paths)
  for (std::string_view part : Parts(path)) {
    if (part == "..") {
      // Only a real name can be taken back: "a/../../b" drops a, keeps the second "..", and gives
      // "../b". At the root there is nothing above, so "/../x" gives "/x".
      if (parts.size() > leading_dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leading_dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut, so "/x" gives "/" and not the "." of an empty path.
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace talvex::util
