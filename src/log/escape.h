// Values written into a log line must not be able to end it or to forge
// another: a path or an error text that carries a line feed or a terminal
// escape would otherwise start a line of its own in the file, or rewrite the
// operator's screen.
#pragma once

#include <string>
#include <string_view>

namespace talvex::log {

// The text with its control characters escaped the way a quoted Go string
// writes them: \a \b \f \n \r \t \v, other C0 controls and DEL as \xNN, C1
// controls and the Unicode line and paragraph separators as \uNNNN, and bytes
// that are not UTF-8 as \xNN. Everything else, Chinese text and backslashes
// included, stays as it is.
std::string EscapeControls(std::string_view text);

}  // namespace talvex::log
