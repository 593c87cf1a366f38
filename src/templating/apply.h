// Putting a stage's file steps in place with care: what each would change
// is worked out before anything is written, so that a preview (--dry-run,
// --diff) shows exactly what a render would do, an unchanged file is left
// alone, a managed block keeps the rest of its file, a step's check runs on
// the new content before it goes live, and the old content of what changes
// can be kept. Writing itself is WriteFiles' (output.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templating/backup.h"
#include "templating/render.h"
#include "util/error.h"

namespace talvex::templating {

enum class FileChange { kCreate, kChange, kSame };

// One file step worked out against the disk.
struct PlannedFile {
  const RenderedStep* step = nullptr;
  size_t index = 0;  // of the step in the steps planned
  std::string target;                  // where WriteFiles puts it
  // The whole new file when it is not the step's content as rendered (a
  // block placed in the current file, a zone serial filled in): most files
  // are, and a large render then holds their text once less.
  std::optional<std::string> own;
  std::optional<std::string> current;  // what is there now; nothing for a new file
  struct timespec mtime = {};          // of the current file
  FileChange change = FileChange::kCreate;

  // A file that stays as it is has its current text for content: a block
  // found in place is not built again to say so.
  std::string_view content() const {
    if (own) return *own;
    if (change == FileChange::kSame && current) return *current;
    return step->Content;
  }
};

// Where the step is written: as WriteFiles decides.
std::string TargetOf(const RenderedStep& step, const std::string& root);

// Works out every "file" and "block" step of `steps` (other types are passed
// over): a block step's content goes between its markers in the current
// file (block.h; `tmpl` and `stage` name its markers), a zone serial is
// resolved against the file (serial.h) with `now` in Unix seconds. A block
// that cannot be placed fails naming the stage, step, file and line;
// nothing is written.
Result<std::vector<PlannedFile>> PlanFiles(const std::vector<RenderedStep>& steps, const std::string& root,
                                           const std::string& tmpl, const std::string& stage, int64_t now);

struct ApplyOptions {
  bool dry_run = false;  // say what would change, write nothing
  bool diff = false;     // show a unified diff of every file that changes
  // Keeps the old content of every file that changes; none: no backups.
  RenderBackup* backup = nullptr;
  FILE* out = stdout;  // where the lines and diffs go
};

// PlanFiles, then: with dry_run one line per file ("将创建 PATH", "将修改
// PATH", "无变化 PATH") and the diffs when asked, nothing else. Otherwise
// the diffs when asked; every changed file's `validate` command run on its
// new content beside the target (a failure names the stage, step and file
// with the command's output, and nothing of the stage is written); the
// backups; and WriteFiles of the files that change, in step order. A file
// whose content would stay the same is not written at all. The contents of
// the steps that are written are moved out of `steps` (a large render
// holds them once, not twice); the steps are otherwise left as they are.
Error ApplyFiles(std::vector<RenderedStep>& steps, const std::string& root, const std::string& tmpl,
                 const std::string& stage, const ApplyOptions& opts);

// ApplyFiles up to its writes: gives the files that change, as "file"
// steps for WriteFiles in step order (none with dry_run), so that the
// writes of many renders can go out together (WriteFileGroups). Moves
// contents out of `steps` as ApplyFiles does.
Result<std::vector<RenderedStep>> PrepareFiles(std::vector<RenderedStep>& steps,
                                               const std::string& root, const std::string& tmpl,
                                               const std::string& stage, const ApplyOptions& opts);

}  // namespace talvex::templating
