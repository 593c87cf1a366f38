// Fetching a source archive over http, https or ftp.
#pragma once

#include <string>

#include "util/error.h"

namespace talvex::soft {

// Whether `path` is a URL that Download accepts.
bool IsURL(const std::string& path);

// Saves `url` into the new file `file`, showing progress on standard error.
// Redirects are followed to the protocols RedirectProtocols names.
Error Download(const std::string& url, const std::string& file);

// The protocols, as curl's comma-separated list, that a redirect from `url`
// may lead to: http, https and ftp, but only https from an https URL.
std::string RedirectProtocols(const std::string& url);

// A file name for what `url` points to: the last part of its path without
// query, or "source" when there is none.
std::string DownloadName(const std::string& url);

}  // namespace talvex::soft
