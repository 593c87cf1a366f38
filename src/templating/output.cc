// What the render command does with rendered steps.

#include <cstdio>

#include "templating/output.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::templating {

Error WriteFiles(const std::vector<RenderedStep>& steps, const std::string& rootDir) {
  for (const RenderedStep& step : steps) {
    if (step.Type != "file") continue;
    const std::string target =
        !step.Path.empty() && step.Path.front() == '/' ? step.Path : util::Join(rootDir, step.Path);
    if (Error e = util::MakeDirs(util::Dir(target), 0755)) return e;
    // Replaced whole, never truncated first: these are often system files
    // such as /etc/auto.master that must not be left half written.
    if (Error e = util::WriteFileAtomic(target, step.Content, 0644))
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
