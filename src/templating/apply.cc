/*
 * Works out what a stage's file and block steps would change on disk, shows it on request, and
 * then either stops for a dry run or hands the changed files to WriteFiles. Planning reads each
 * existing regular target once, and the preview, the checks and the backups all work from that
 * plan. Plan entries point into the caller's step vector, so it must not be resized while a plan
 * is in use. Contents are moved out of the steps only in the last loop, once the diffs and checks
 * have used them.
 */
#include "templating/apply.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "templating/block.h"
#include "templating/diff.h"
#include "templating/output.h"
#include "templating/serial.h"
#include "templating/validate.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::templating {

namespace {

bool writesFile(const RenderedStep& step) { return step.Type == "file" || step.Type == "block"; }

// Uses the step's own Number, not its position in the vector, so step 2 is named as 2 even when it
// is the only one passed in.
std::string stepPlace(const std::string& stage, const RenderedStep& step) {
  return fmt::format("阶段 {} 第 {} 步", stage, step.Number);
}

void put(FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

std::string TargetOf(const RenderedStep& step, const std::string& root) {
  // An empty path has no front() to look at, so it is tested first and counts as relative.
  const bool absolute = !step.Path.empty() && step.Path.front() == '/';
  return absolute ? step.Path : util::Join(root, step.Path);
}

Result<std::vector<PlannedFile>> PlanFiles(const std::vector<RenderedStep>& steps, const std::string& root,
                                           const std::string& tmpl, const std::string& stage, int64_t now) {
  std::vector<PlannedFile> plan;
  plan.reserve(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const RenderedStep& step = steps[i];
    // Skipped steps leave gaps, so a plan entry's position is not its step's position; index keeps
    // the latter.
    if (!writesFile(step)) continue;
    PlannedFile f;
    f.step = &step;
    f.index = i;
    f.target = TargetOf(step, root);
    // stat follows links, so a link to a regular file is compared by the content it leads to. When
    // nothing is read, current stays unset and the step counts as a create.
    struct stat st;
    // Only a regular file has a content to compare; anything else (a
    // directory, a device) is left for the write to accept or refuse.
    if (stat(f.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      Result<std::string> data = util::ReadFile(f.target);
      if (!data) return Wrapf(data.error(), "{}: 读取文件 {} 失败: {}", stepPlace(stage, step), f.target);
      f.current = std::move(*data);
      f.mtime = st.st_mtim;
    }
    // A missing file is placed into as if it were empty, but the two stay distinct through
    // f.current: with empty new content, an existing empty file is kSame and a missing one is
    // kCreate.
    const std::string_view current = f.current ? std::string_view(*f.current) : std::string_view();
    if (step.Type == "block") {
      Result<BlockMarkers> markers = MarkersFor(tmpl, stage, step.Number, step.Marker);
      if (!markers) return Wrapf(markers.error(), "{}: {}", stepPlace(stage, step));
      Result<BlockPlace> place = LocateBlock(current, step.Content, *markers, f.target);
      if (!place) return Wrapf(place.error(), "{}: {}", stepPlace(stage, step));
      // The usual re-render finds its block as it left it: the whole new
      // text, as large as the file, is built only for a file that changes.
      if (f.current && BlockHolds(current, *place, step.Content)) {
        // With own unset, content() returns the current text only because of this value; under the
        // default kCreate it would return the block's lines alone.
        f.change = FileChange::kSame;
        plan.push_back(std::move(f));
        continue;
      }
      f.own = PlaceBlock(current, *place, step.Content, *markers);
    } else if (HasSerial(step.Content)) {
      f.own = ResolveSerial(step.Content, f.current ? &*f.current : nullptr, now);
    }
    // content() runs while change still has its default kCreate, so it gives the new text. Were
    // kSame set beforehand, a file step without own would be compared with itself.
    f.change = !f.current ? FileChange::kCreate : current == f.content() ? FileChange::kSame : FileChange::kChange;
    plan.push_back(std::move(f));
  }
  return plan;
}

Result<std::vector<RenderedStep>> PrepareFiles(std::vector<RenderedStep>& steps,
                                               const std::string& root, const std::string& tmpl,
                                               const std::string& stage, const ApplyOptions& opts) {
  // One clock reading serves every zone serial of the stage.
  Result<std::vector<PlannedFile>> plan = PlanFiles(steps, root, tmpl, stage, static_cast<int64_t>(std::time(nullptr)));
  if (!plan) return plan.error();

  for (const PlannedFile& f : *plan) {
    if (opts.dry_run) {
      // Indexed by FileChange, so the words must stay in the order of the enum: create, change,
      // same.
      static constexpr const char* kSaid[] = {"将创建", "将修改", "无变化"};
      put(opts.out, fmt::format("{} {}\n", kSaid[static_cast<int>(f.change)], f.target));
    }
    if (opts.diff && f.change != FileChange::kSame)
      put(opts.out, PreviewDiff(f.target, f.current ? &*f.current : nullptr, f.current ? &f.mtime : nullptr, f.content()));
  }
  std::fflush(opts.out);
  // Returns before the checks, so a dry run makes no folders and runs no validate command.
  if (opts.dry_run) return std::vector<RenderedStep>();

  // Every check before any write: a stage goes live whole or, when a
  // check refuses, not at all.
  for (const PlannedFile& f : *plan) {
    if (f.change == FileChange::kSame || f.step->Validate.empty()) continue;
    // The check works beside the target, so the target's folder must exist first, even for a new
    // file.
    if (Error e = util::MakeDirs(util::Dir(f.target), 0755)) return e;
    if (Error e = ValidateContentAt(f.step->Validate, f.content(), f.target))
      return Wrapf(e, "{}: 文件 {} 未改动: {}", stepPlace(stage, *f.step), f.target);
  }
  std::vector<RenderedStep> changed;
  changed.reserve(plan->size());
  for (PlannedFile& f : *plan) {
    if (f.change == FileChange::kSame) continue;
    if (opts.backup && f.current) {
      struct stat st;
      // A fresh stat supplies the owner, mode and times for the backup, while the text is the one
      // read during planning. A file gone since then is not backed up.
      if (stat(f.target.c_str(), &st) == 0) {
        if (Error e = opts.backup->Keep(f.target, *f.current, st)) return Wrapf(e, "备份 {} 失败: {}", f.target);
      }
    }
    // The plan's step pointer is const, so the content is moved through the index instead. After
    // the move, content() no longer holds for this entry.
    RenderedStep& step = steps[f.index];
    std::string content = f.own ? std::move(*f.own) : std::move(step.Content);
    // A block leaves as a plain "file" step with the whole new text. Its check and marker are left
    // empty because both have done their work, and Path stays as given for WriteFiles to resolve
    // against root.
    changed.push_back({"file", step.Path, std::move(content), {}, {}, step.Number});
  }
  return changed;
}

Error ApplyFiles(std::vector<RenderedStep>& steps, const std::string& root,
                 const std::string& tmpl, const std::string& stage, const ApplyOptions& opts) {
  Result<std::vector<RenderedStep>> changed = PrepareFiles(steps, root, tmpl, stage, opts);
  if (!changed) return changed.error();
  // After a dry run the list is empty, so there is nothing to write.
  return WriteFiles(*changed, root);
}

}  // namespace talvex::templating
