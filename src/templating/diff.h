// Unified diffs in the form of `diff -u`, for showing an administrator what a
// render would change before (or while) it changes it.
//
// A preview of rendering /etc/hosts reads
//
//   --- /etc/hosts<TAB>2026-03-01 10:22:13.123456789 +0100
//   +++ /etc/hosts<TAB>(rendered)
//   @@ -3,4 +3,5 @@
//
// Both sides carry the target's own path, so `patch -p0` (or `patch FILE`)
// applies the preview as it stands; the old side shows when the file on disk
// last changed, as `diff -u` does, which tells a hand edit from an earlier
// render; "(rendered)" sits where `diff -u` puts the other time, after a tab,
// so `patch` reads the name alone. A file the render would create has
// "/dev/null" as its old side.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace talvex::templating {

// The lines that differ between `old_text` and `new_text` with `context`
// unchanged lines around each change, hunks that would overlap or touch
// merged, and "\ No newline at end of file" after a last line that has no
// line break. A line is compared with its line break, so "a" and "a\n"
// differ. The texts are compared as bytes; nothing is trimmed or decoded.
// Empty when the texts are equal. The labels follow "--- " and "+++ ".
//
// The edit script is a shortest one (Myers' O(ND) algorithm, in linear
// space), its changes slid as `diff` slides them, so the hunks usually match
// GNU diff's line for line. Only when more than a few thousand edits would
// be needed to find the shortest script does the search settle for a short
// one, so that two unrelated large files still compare quickly.
std::string UnifiedDiff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                        std::string_view new_label, int context = 3);

// "PATH<TAB>2026-03-01 10:22:13.123456789 +0100": the old side of a preview,
// the time in local time as `diff -u` writes it.
std::string DiffLabelAt(std::string_view path, const struct timespec& mtime);

// "PATH<TAB>(rendered)": the new side of a preview.
std::string RenderedLabel(std::string_view path);

// The preview of replacing the file at `path` by `rendered`: `current` is the
// file's content and `mtime` its modification time, or null for a file that
// does not exist yet (its old side is then /dev/null). Empty when the
// content would stay the same, and for a new empty file, which has no line
// to show (as with `diff -N`; the dry run's own line says it is created).
std::string PreviewDiff(std::string_view path, const std::string* current, const struct timespec* mtime,
                        std::string_view rendered);

}  // namespace talvex::templating
