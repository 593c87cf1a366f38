/*
 * Finds a template's marked block in a file's text and builds the text with that block replaced or
 * appended. MarkersFor makes the two marker lines, LocateBlock turns them into a byte range or a
 * failure, and BlockHolds and PlaceBlock both work on that range. The range fits only the text it
 * was located in, so the same `current` must be passed on. No file is read or written here; `path`
 * only serves the error messages.
 */
#include "templating/block.h"

#include <fmt/format.h>

#include <vector>

namespace talvex::templating {

namespace {

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A line of the file: where it starts and where the next one starts.
struct Line {
  size_t start, next;
  size_t number;
};

// The lines that are one of the markers, in order.
struct Found {
  std::vector<Line> begins, ends;
};

Found FindMarkers(std::string_view text, const BlockMarkers& markers) {
  Found found;
  size_t number = 1;
  for (size_t start = 0; start < text.size(); ++number) {
    size_t eol = text.find('\n', start);
    const size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    // The line without its break; a last line that has none loses nothing. In "a\nb" the lines are
    // [0, 2) and [2, 3), compared as "a" and "b".
    const std::string_view line = TrimRight(text.substr(start, next - start - (eol == std::string_view::npos ? 0 : 1)));
    if (line == markers.begin) found.begins.push_back({start, next, number});
    if (line == markers.end) found.ends.push_back({start, next, number});
    start = next;
  }
  return found;
}

}  // namespace

Result<BlockMarkers> MarkersFor(std::string_view tmpl, std::string_view stage, size_t step,
                                std::string_view marker) {
  // Trimmed because FindMarkers trims each line before comparing: a marker with trailing blanks
  // would never match. A marker of blanks alone counts as empty and gets the default name.
  const std::string_view own = TrimRight(marker);
  if (own.find('\n') != std::string_view::npos) return Errorf("块标记不能跨行: '{}'", marker);
  if (own.empty()) {
    const std::string name = fmt::format("talvex {}/{}/{}", tmpl, stage, step);
    return BlockMarkers{"# BEGIN " + name, "# END " + name};
  }
  const size_t at = own.find("{mark}");
  if (at == std::string_view::npos) return BlockMarkers{fmt::format("# BEGIN {}", own), fmt::format("# END {}", own)};
  std::string begin(own), end(own);
  // `at` fits both copies, as neither has been changed yet, and 6 is the length of "{mark}". Only
  // the first "{mark}" is replaced.
  begin.replace(at, 6, "BEGIN");
  end.replace(at, 6, "END");
  return BlockMarkers{begin, end};
}

Result<BlockPlace> LocateBlock(std::string_view current, std::string_view content, const BlockMarkers& markers,
                               std::string_view path) {
  // A marker inside the content would be taken for the block's edge on the
  // next render.
  const Found inside = FindMarkers(content, markers);
  if (!inside.begins.empty() || !inside.ends.empty()) {
    const bool begin_first = !inside.begins.empty() &&
                             (inside.ends.empty() || inside.begins[0].number < inside.ends[0].number);
    const Line& l = begin_first ? inside.begins[0] : inside.ends[0];
    return Errorf("写入 {} 的块内容第 {} 行是块标记 '{}'", path, l.number, begin_first ? markers.begin : markers.end);
  }

  const Found found = FindMarkers(current, markers);
  if (found.begins.size() > 1)
    return Errorf("文件 {} 第 {} 行: 块标记 '{}' 重复出现 (第 {} 行已有)", path, found.begins[1].number, markers.begin,
                  found.begins[0].number);
  if (found.ends.size() > 1)
    return Errorf("文件 {} 第 {} 行: 块标记 '{}' 重复出现 (第 {} 行已有)", path, found.ends[1].number, markers.end,
                  found.ends[0].number);
  if (found.begins.size() == 1 && found.ends.empty())
    return Errorf("文件 {} 第 {} 行: 块标记 '{}' 没有对应的 '{}'", path, found.begins[0].number, markers.begin,
                  markers.end);
  if (found.ends.size() == 1 && (found.begins.empty() || found.ends[0].number < found.begins[0].number))
    return Errorf("文件 {} 第 {} 行: 块标记 '{}' 之前没有 '{}'", path, found.ends[0].number, markers.end,
                  markers.begin);
  // No begin here means no end either, as a lone end failed above. Otherwise there is exactly one
  // of each, in order, so begin <= end. With markers "# BEGIN x" and "# END x", the text "a\n#
  // BEGIN x\nold\n# END x\n" gives [12, 16), the bytes of "old\n".
  if (found.begins.empty()) return BlockPlace{};
  return BlockPlace{true, found.begins[0].next, found.ends[0].start};
}

bool BlockHolds(std::string_view current, const BlockPlace& place, std::string_view content) {
  if (!place.found) return false;
  const std::string_view held = current.substr(place.begin, place.end - place.begin);
  if (content.empty() || content.back() == '\n') return held == content;
  // PlaceBlock would add a line break here: content "n1" is held as "n1\n", 3 bytes against 2. The
  // size test comes first, so back() is not called on an empty view.
  return held.size() == content.size() + 1 && held.back() == '\n' && held.starts_with(content);
}

std::string PlaceBlock(std::string_view current, const BlockPlace& place, std::string_view content,
                       const BlockMarkers& markers) {
  const bool closed = content.empty() || content.back() == '\n';
  // Sized once: the text is often large, and growing it would copy it.
  std::string out;
  if (!place.found) {
    const bool joined = !current.empty() && current.back() != '\n';
    // The bools add one byte each for the optional line breaks; the 2 is for the breaks after the
    // marker lines.
    out.reserve(current.size() + joined + markers.begin.size() + content.size() + !closed + markers.end.size() + 2);
    out.append(current);
    if (joined) out += '\n';
    out.append(markers.begin).append(1, '\n').append(content);
    if (!closed) out += '\n';
    out.append(markers.end).append(1, '\n');
    return out;
  }
  out.reserve(current.size() - (place.end - place.begin) + content.size() + !closed);
  // Both marker lines lie in the parts copied from `current`, so they stay as the file spells
  // them, trailing blanks included.
  out.append(current.substr(0, place.begin)).append(content);
  if (!closed) out += '\n';
  out.append(current.substr(place.end));
  return out;
}

Result<std::string> ApplyBlock(std::string_view current, std::string_view content, const BlockMarkers& markers,
                               std::string_view path) {
  Result<BlockPlace> place = LocateBlock(current, content, markers, path);
  if (!place) return place.error();
  return PlaceBlock(current, *place, content, markers);
}

}  // namespace talvex::templating
