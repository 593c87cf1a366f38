// What the render command does with rendered steps.

#include <cstdio>
#include <optional>
#include <string_view>

#include "templating/output.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::templating {

namespace {

// The part of `target` below the output root `root`, or nothing when the
// target is the root itself or lies outside it.
std::optional<std::string_view> BelowRoot(std::string_view root, std::string_view target) {
  if (root == ".") {
    if (target == "." || target == ".." || target.starts_with("../") || target.starts_with("/"))
      return std::nullopt;
    return target;
  }
  const size_t skip = root == "/" ? 1 : root.size() + 1;
  if (target.size() <= skip || !target.starts_with(root) || (root != "/" && target[root.size()] != '/'))
    return std::nullopt;
  return target.substr(skip);
}

}  // namespace

Error WriteFiles(const std::vector<RenderedStep>& steps, const std::string& rootDir) {
  const std::string root = util::Clean(rootDir);
  for (const RenderedStep& step : steps) {
    if (step.Type != "file") continue;
    const bool absolute = !step.Path.empty() && step.Path.front() == '/';
    const std::string target = absolute ? step.Path : util::Join(rootDir, step.Path);
    // Replaced whole, never truncated first: these are often system files
    // such as /etc/auto.master that must not be left half written.
    const std::optional<std::string_view> below = absolute ? std::nullopt : BelowRoot(root, target);
    if (!below) {
      if (Error e = util::MakeDirs(util::Dir(target), 0755)) return e;
      if (Error e = util::WriteFileAtomic(target, step.Content, 0644))
        return Wrapf(e, "写入文件 {} 失败: {}", target);
      continue;
    }
    // The tree below the root may belong to someone else: its folders are
    // walked without letting that someone's links lead the write elsewhere.
    const size_t slash = below->rfind('/');
    const std::string_view folders = slash == std::string_view::npos ? "" : below->substr(0, slash);
    const std::string_view name = below->substr(slash == std::string_view::npos ? 0 : slash + 1);
    auto dir = util::MakeDirsBelow(root, folders, 0755);
    if (!dir) return dir.error();
    if (Error e = util::WriteFileIn(*dir, name, target, step.Content, 0644))
      return Wrapf(e, "写入文件 {} 失败: {}", target);
  }
  return {};
}

void PrintScripts(const std::vector<RenderedStep>& steps) {
  for (const RenderedStep& step : steps) {
    if (step.Type != "script") continue;
    std::string framed = "# --- 脚本开始 ---\n";
    framed += step.Content;
    framed += "\n# --- 脚本结束 ---\n";
    std::fwrite(framed.data(), 1, framed.size(), stdout);
  }
  std::fflush(stdout);
}

}  // namespace talvex::templating
