// Credentials must never reach the log (world-readable) or the terminal's
// scroll-back: URLs carry them in their user-info part.
#pragma once

#include <string>
#include <string_view>

namespace talvex::util {

// The text with the user-info part of every URL in it ("scheme://user:pw@")
// replaced by "***", so "http://admin:pw@host/x" reads "http://***@host/x".
// Text without such a URL comes back unchanged.
std::string RedactURLs(std::string_view text);

}  // namespace talvex::util
