// Fetching a source archive over http, https or ftp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "util/error.h"

namespace talvex::soft {

// The limits of one download; tests make them small.
struct DownloadOptions {
  // The whole download, from the first connection attempt to the last byte.
  std::chrono::nanoseconds timeout = std::chrono::minutes(30);
  // A server that sends less than `min_speed` bytes a second on average
  // over `speed_window` is given up on, however long the deadline.
  int64_t min_speed = 1024;
  std::chrono::nanoseconds speed_window = std::chrono::seconds(60);
};

// Whether `path` is a URL that Download accepts.
bool IsURL(const std::string& path);

// Saves `url` into the new file `file`. When standard error is a terminal,
// one line there shows the progress (size, percent, rate); otherwise
// nothing is shown. Redirects are followed to the protocols
// RedirectProtocols names. The errors say which limit of `options` was
// hit; a signal caught meanwhile (InterruptScope) stops the download with
// CheckInterrupted's error. Credentials in the URL are never shown.
Error Download(const std::string& url, const std::string& file,
               const DownloadOptions& options = {});

// The protocols, as curl's comma-separated list, that a redirect from `url`
// may lead to: http, https and ftp, but only https from an https URL.
std::string RedirectProtocols(const std::string& url);

// A file name for what `url` points to: the last part of its path without
// query, or "source" when there is none.
std::string DownloadName(const std::string& url);

// A byte count for people: "512 B", "1 KiB", "12.3 MiB".
std::string FormatBytes(int64_t bytes);

}  // namespace talvex::soft
