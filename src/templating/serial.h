// Zone serials that grow only when a zone changes. A template writes
// .Render.Serial (the token kSerialToken) where the serial goes; the file
// on disk is compared with the rendering as if that token were the serial
// it holds, so a render that changes no record keeps the file as it is,
// and one that does gets a serial above both the old one and those the
// zone had before, as secondaries require.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvex::templating {

// True when `rendered` holds the token.
bool HasSerial(std::string_view rendered);

// `rendered` with every token replaced. `current` is the file on disk, or
// null when there is none. When `current` equals `rendered` with one
// serial in place of every token, that is the result. Otherwise the
// serial is the larger of `now` (Unix seconds) and the serial found in
// `current` plus one: found on the line that matches the token's line
// around it. Serials stay below 2^32.
std::string ResolveSerial(std::string_view rendered, const std::string* current, int64_t now);

}  // namespace talvex::templating
