// Managed blocks: a part of a file that a template owns, between two marker
// lines, so that a template can keep its lines in /etc/hosts or /etc/fstab
// and leave the administrator's own lines alone.
//
//   127.0.0.1 localhost
//   # BEGIN talvex hosts/post/1
//   10.1.0.11 node01.cluster.example node01
//   # END talvex hosts/post/1
//   192.168.5.5 printer
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::templating {

struct BlockMarkers {
  std::string begin;
  std::string end;
};

// The markers of a step: "# BEGIN talvex TEMPLATE/STAGE/STEP" and
// "# END talvex TEMPLATE/STAGE/STEP", STEP being the step's number in its
// stage (from 1). A step's own `marker` text, when not empty, takes the
// place of "talvex TEMPLATE/STAGE/STEP": marker "hosts" gives "# BEGIN hosts"
// and "# END hosts", which stay put when steps are added before it. For a
// file whose comments do not start with "#", a marker holding "{mark}" is
// the whole line, with BEGIN and END in place of "{mark}":
// "; {mark} talvex dns" gives "; BEGIN talvex dns" and "; END talvex dns".
// A marker of more than one line, or whose two lines would be equal, is
// refused.
Result<BlockMarkers> MarkersFor(std::string_view tmpl, std::string_view stage, size_t step,
                                std::string_view marker);

// Where a step's block goes in a file: the lines between its markers, as
// the bytes [begin, end) of the file's text (end is where the end marker's
// line starts), or, when the file has neither marker, nowhere yet (`found`
// false): the block is then appended.
struct BlockPlace {
  bool found = false;
  size_t begin = 0, end = 0;
};

// Where `content` goes in the file text `current`. A marker line matches
// when it equals the marker, trailing blanks and a carriage return aside.
// A marker found twice, one without the other, the end before the
// beginning, or a marker line inside `content` fails naming `path` and the
// line.
Result<BlockPlace> LocateBlock(std::string_view current, std::string_view content, const BlockMarkers& markers,
                               std::string_view path);

// Whether `current` already holds `content` at `place` exactly as
// PlaceBlock would put it there, so that a render that changes nothing
// need not build the whole new text to find that out.
bool BlockHolds(std::string_view current, const BlockPlace& place, std::string_view content);

// The file text `current` with the lines at `place` replaced by `content`;
// every byte outside them, the marker lines included, is kept. When the
// file has neither marker the block is appended, after a line break when
// the file does not end in one. A content that does not end in a line
// break gets one, so the end marker stays on a line of its own.
std::string PlaceBlock(std::string_view current, const BlockPlace& place, std::string_view content,
                       const BlockMarkers& markers);

// LocateBlock, then PlaceBlock: the new file text, or LocateBlock's failure.
Result<std::string> ApplyBlock(std::string_view current, std::string_view content, const BlockMarkers& markers,
                               std::string_view path);

}  // namespace talvex::templating
