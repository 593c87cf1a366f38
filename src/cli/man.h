// Manual pages in roff, generated from the same command records as --help,
// so that the two cannot tell different stories. One page per command that
// help lists (hidden commands and the help command have none).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "util/error.h"

namespace talvex::cli {

// What the tree does not know. Texts are plain; the generator escapes them.
struct ManOptions {
  std::string section = "8";
  std::string date;    // printed as given; see ManDate
  std::string source;  // "talvex 0.1.0"
  std::string manual;  // the manual's title, e.g. "talvex Manual"
  // The ENVIRONMENT and FILES sections come from each command's own
  // man_environment and man_files. Shown on the root's page only:
  std::vector<ManItem> exit_status;
};

struct ManPage {
  std::string file_name;  // "talvex-tmpl-render.8"
  std::string text;
};

// "talvex tmpl render" -> "talvex-tmpl-render".
std::string ManPageName(const Command& cmd);

// The page of one command.
std::string ManPageText(Command& cmd, const ManOptions& opts);

// The pages of `root` and every command below it that has one, root first,
// then depth first in name order.
std::vector<ManPage> ManPages(Command& root, const ManOptions& opts);

// Writes ManPages into `dir` (created when missing).
Error GenerateManPages(Command& root, const ManOptions& opts, const std::string& dir);

// A reproducible page date (YYYY-MM-DD, UTC): the SOURCE_DATE_EPOCH value
// when it is a plain non-negative number of seconds, else `fallback`.
std::string ManDate(std::string_view source_date_epoch, const std::string& fallback);

// Text as roff input lines. Line breaks are kept; indented runs become
// unfilled blocks, so example command lines keep their layout.
std::string RoffText(std::string_view text);

}  // namespace talvex::cli
