/*
 * Fills the serial tokens of a rendered text with one number, chosen by looking at the text
 * currently in place. If the two differ only in the serial, the current text is returned as it is,
 * so an unchanged render gives no new serial. Otherwise the number is the given time or one more
 * than the old serial, whichever is greater, up to a fixed maximum.
 */
#include "templating/serial.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "templating/context.h"

namespace talvex::templating {

namespace {

constexpr uint64_t kMaxSerial = 4294967295u;

// Unlike std::isdigit, this is defined for negative char values, such as bytes of UTF-8 text.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits at `at` of `text` (at most ten: a serial fits in 32 bits).
std::optional<std::string_view> digitsAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && end - at < 10 && isDigit(text[end])) ++end;
  if (end == at) return std::nullopt;
  return text.substr(at, end - at);
}

std::string replaced(std::string_view rendered, std::string_view serial) {
  std::string out;
  out.reserve(rendered.size());
  size_t at = 0;
  for (size_t hit; (hit = rendered.find(kSerialToken, at)) != std::string_view::npos; at = hit + kSerialToken.size()) {
    out.append(rendered.substr(at, hit - at));
    out.append(serial);
  }
  out.append(rendered.substr(at));
  return out;
}

// The serial of `current` when it is `rendered` with one serial for every
// token.
std::optional<std::string> sameBut(std::string_view rendered, std::string_view current) {
  std::optional<std::string> serial;
  size_t r = 0;
  size_t c = 0;
  for (;;) {
    const size_t hit = rendered.find(kSerialToken, r);
    const std::string_view part = rendered.substr(r, hit == std::string_view::npos ? std::string_view::npos : hit - r);
    // c grows only by lengths already matched, so it never exceeds current.size() and substr can't
    // throw.
    if (current.substr(c, part.size()) != part) return std::nullopt;
    c += part.size();
    if (hit == std::string_view::npos) break;
    std::optional<std::string_view> digits = digitsAt(current, c);
    // Digits are compared as text, so "07" and "7" count as different serials.
    if (!digits || (serial && *serial != *digits)) return std::nullopt;
    serial = std::string(*digits);
    c += digits->size();
    r = hit + kSerialToken.size();
  }
  if (c != current.size()) return std::nullopt;
  return serial;
}

// The serial on the line of `current` that reads like the token's line.
std::optional<uint64_t> oldSerial(std::string_view rendered, std::string_view current) {
  // Relies on a token being present, which ResolveSerial checks first; only the first token's line
  // is used.
  const size_t hit = rendered.find(kSerialToken);
  const size_t line_start = rendered.rfind('\n', hit) == std::string_view::npos ? 0 : rendered.rfind('\n', hit) + 1;
  size_t line_end = rendered.find('\n', hit);
  if (line_end == std::string_view::npos) line_end = rendered.size();
  const std::string_view before = rendered.substr(line_start, hit - line_start);
  const std::string_view after = rendered.substr(hit + kSerialToken.size(), line_end - hit - kSerialToken.size());
  size_t at = 0;
  while (at <= current.size()) {
    size_t end = current.find('\n', at);
    if (end == std::string_view::npos) end = current.size();
    const std::string_view line = current.substr(at, end - at);
    // The strict size comparison leaves at least one character between the two parts, so stoull
    // never gets an empty string; ten digits at most also fit its range.
    if (line.size() > before.size() + after.size() && line.starts_with(before) && line.ends_with(after)) {
      const std::string_view middle = line.substr(before.size(), line.size() - before.size() - after.size());
      if (middle.size() <= 10 && std::all_of(middle.begin(), middle.end(), isDigit)) return std::stoull(std::string(middle));
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool HasSerial(std::string_view rendered) { return rendered.find(kSerialToken) != std::string_view::npos; }

std::string ResolveSerial(std::string_view rendered, const std::string* current, int64_t now) {
  if (!HasSerial(rendered)) return std::string(rendered);
  uint64_t serial = now > 0 ? static_cast<uint64_t>(now) : 1;
  if (current != nullptr) {
    if (sameBut(rendered, *current)) return *current;
    // With now at 1700000000 and an old serial of 2024010101, the result is 2024010102.
    if (std::optional<uint64_t> old = oldSerial(rendered, *current)) serial = std::max(serial, *old + 1);
  }
  return replaced(rendered, std::to_string(std::min(serial, kMaxSerial)));
}

}  // namespace talvex::templating
