/*
 * Downloads one URL into a newly created file with libcurl, whose functions come from a table
 * loaded at run time. Download sets up a handle and blocks in curl_easy_perform; meanwhile libcurl
 * hands the body to writeToFile and calls onTransfer, through which a Transfer on Download's stack
 * checks for signals, the deadline and the average speed. When one of these trips, Transfer
 * remembers which and makes libcurl abort, and Download words the error afterwards. The other
 * public functions are helpers for URLs and sizes.
 */
#include "soft/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <utility>

#include "log/logger.h"
#include "soft/dynlib.h"
#include "soft/interrupt.h"
#include "util/duration.h"
#include "util/fs.h"
#include "util/redact.h"
#include "util/strings.h"

namespace talvex::soft {

namespace {

constexpr const char* kProtocols = "http,https,ftp";

// libcurl takes a return value other than the byte count it offered as a write error, so a short
// fwrite, on a full disk for example, ends the transfer.
size_t writeToFile(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

// Names it does not know add no bit. In "http,https,ftp" the parts start at 0, 5 and 11; the last
// one ends at the list's size, 14, which moves `start` to 15 and ends the loop.
long protocolMask(const std::string& list) {
  long mask = 0;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = list.substr(start, comma - start);
    if (name == "http") mask |= CURLPROTO_HTTP;
    if (name == "https") mask |= CURLPROTO_HTTPS;
    if (name == "ftp") mask |= CURLPROTO_FTP;
    start = comma + 1;
  }
  return mask;
}

// Covers the first request and the redirects after it, and fails rather than let a download run
// without the limits. libcurl copies string options, so `redirects` may go away on return.
Error restrictProtocols(const CurlApi& curl, CURL* c, const std::string& url) {
  const std::string redirects = RedirectProtocols(url);
  if (curl.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
      curl.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirects.c_str()) == CURLE_OK)
    return {};
  // Libraries before 7.85 know only the bit masks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (curl.curl_easy_setopt(c, CURLOPT_PROTOCOLS, protocolMask(kProtocols)) == CURLE_OK &&
      curl.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, protocolMask(redirects)) == CURLE_OK)
    return {};
#pragma GCC diagnostic pop
  return Error("libcurl 不支持限制下载协议");
}

using Clock = std::chrono::steady_clock;

// Why the transfer callback stopped a download.
enum class Stop { None, Deadline, TooSlow, Signal };

// The limits and the progress line, kept by libcurl's transfer callback,
// which it calls several times a second, also while nothing arrives.
class Transfer {
 public:
  Transfer(const DownloadOptions& options, bool show)
      : options_(options), show_(show), start_(Clock::now()) {
    // This zero sample keeps samples_ from being empty, which tooSlow relies on when it calls
    // back() and front().
    samples_.emplace_back(start_, 0);
  }

  // Non-zero tells libcurl to stop.
  int Update(int64_t total, int64_t now_bytes) {
    const Clock::time_point now = Clock::now();
    total_ = total;
    done_ = now_bytes;
    // The order decides which reason is reported when several apply at once: a signal, then the
    // deadline, then the speed.
    if (CheckInterrupted()) return stop(Stop::Signal);
    if (now - start_ >= options_.timeout) return stop(Stop::Deadline);
    if (tooSlow(now)) return stop(Stop::TooSlow);
    if (show_ && now - last_draw_ >= std::chrono::milliseconds(200)) draw(now);
    return 0;
  }

  // Ends the progress line: a last full picture after a success.
  void Finish(bool ok) {
    if (!show_) return;
    if (ok) draw(Clock::now());
    // Nothing drawn means no line to end. After a failure the line stays as it was last drawn.
    if (drawn_) std::fputs("\n", stderr);
    std::fflush(stderr);
  }

  Stop stopped() const { return stopped_; }
  Clock::duration elapsed() const { return Clock::now() - start_; }

 private:
  // The reason is kept here because libcurl reports just an abort by the callback, whatever the
  // cause.
  int stop(Stop why) {
    stopped_ = why;
    return 1;
  }

  // Average speed over the last window, judged only once a whole window
  // has passed. Samples are kept a tenth of a window apart; the oldest one
  // kept is at or before the window's start.
  bool tooSlow(Clock::time_point now) {
    const Clock::duration window = options_.speed_window;
    if (now - samples_.back().first >= window / 10) samples_.emplace_back(now, done_);
    while (samples_.size() > 2 && samples_[1].first <= now - window) samples_.pop_front();
    const auto& [since, bytes] = samples_.front();
    // Until the first sample is a whole window old there is nothing to judge, so a slow start is
    // tolerated that long.
    if (now - since < window) return false;
    const double seconds = std::chrono::duration<double>(now - since).count();
    // With the defaults, 1024 bytes a second over 60 s, fewer than 61440 bytes since that sample
    // stop the download; exactly 61440 pass.
    return static_cast<double>(done_ - bytes) < static_cast<double>(options_.min_speed) * seconds;
  }

  void draw(Clock::time_point now) {
    last_draw_ = now;
    drawn_ = true;
    // The rate shown is the average since the start, not the windowed one that tooSlow judges.
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const int64_t rate = seconds > 0 ? static_cast<int64_t>(static_cast<double>(done_) / seconds) : 0;
    std::string line = "\r下载中 " + FormatBytes(done_);
    // libcurl gives 0 while it does not know the size; the total and the percentage are then left
    // out, which also avoids a division by zero.
    if (total_ > 0)
      line += " / " + FormatBytes(total_) + fmt::format(" ({}%)", done_ * 100 / total_);
    // The escape sequence clears the rest of the line, where a shorter text would leave the tail
    // of the previous one.
    line += "  " + FormatBytes(rate) + "/s\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  // A reference, so the options must outlive this object.
  const DownloadOptions& options_;
  const bool show_;
  const Clock::time_point start_;
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
  Clock::time_point last_draw_{};
  bool drawn_ = false;
  int64_t total_ = 0;
  int64_t done_ = 0;
  Stop stopped_ = Stop::None;
};

int onTransfer(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->Update(dltotal, dlnow);
}

// Trailing zeros are dropped: 1500 ms gives "1.5" and 60 s gives "60".
std::string seconds(std::chrono::nanoseconds d) {
  return fmt::format("{:g}", std::chrono::duration<double>(d).count());
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The second condition stops at the last unit, so larger counts stay in TiB.
  while (v >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    v /= 1024;
    ++unit;
  }
  std::string num = fmt::format("{:.1f}", v);
  if (num.size() > 2 && num.compare(num.size() - 2, 2, ".0") == 0) num.resize(num.size() - 2);
  return num + " " + kUnits[unit];
}

bool IsURL(const std::string& path) {
  return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0 ||
         path.rfind("ftp://", 0) == 0;
}

std::string RedirectProtocols(const std::string& url) {
  const std::string scheme = util::AsciiLower(url.substr(0, url.find("://")));
  // An encrypted download must not be handed to a plain one on the way.
  if (scheme == "https") return "https";
  return kProtocols;
}

std::string DownloadName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) path = path.substr(scheme + 3);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "source";  // only a host name
  const std::string name = path.substr(slash + 1);
  // "." and ".." would name a folder, and a URL that ends in a slash leaves an empty name.
  if (name.empty() || name == "." || name == "..") return "source";
  return name;
}

Error Download(const std::string& url, const std::string& file, const DownloadOptions& options) {
  // The user-info part of the URL (a password) stays out of every line.
  const std::string shown = util::RedactURLs(url);
  Result<const CurlApi*> loaded = LoadCurlApi();
  if (!loaded) return loaded.error();
  const CurlApi& curl = **loaded;

  // O_EXCL makes an existing file an error, so nothing is overwritten. A download that fails later
  // leaves its partial file behind.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return util::SysError("open", file, errno);
  std::FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    close(fd);
    return util::SysError("open", file, errno);
  }
  CURL* c = curl.curl_easy_init();
  if (c == nullptr) {
    std::fclose(out);
    return Error("libcurl 初始化失败");
  }
  // libcurl may write here while the handle exists, so the buffer has to outlive
  // curl_easy_cleanup.
  char reason[CURL_ERROR_SIZE] = {0};
  // libcurl's own meter writes "\r" lines even into log files; ours is
  // shown on a terminal only.
  Transfer transfer(options, isatty(STDERR_FILENO) == 1);
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  Error err = restrictProtocols(curl, c, url);
  if (!err) {
    curl.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
    curl.curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
    curl.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
    curl.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl.curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Without this the page sent with a 404 would be saved as the file and count as a success.
    curl.curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // libcurl calls the transfer callback only when this is 0; without it no limit or signal would
    // be noticed there.
    curl.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl.curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTransfer);
    curl.curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // The transfer callback keeps the deadline; libcurl's own, a little
    // later, covers the steps in which it calls nothing (a blocking name
    // lookup).
    curl.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms.count() + 1000));
    curl.curl_easy_setopt(c, CURLOPT_USERAGENT, "talvex");
    log::Infof("正在下载 {}", shown);
    std::fflush(stdout);
    const CURLcode rc = curl.curl_easy_perform(c);
    transfer.Finish(rc == CURLE_OK);
    // The stop reason is looked at before `rc`, which after a stop by the callback tells only of
    // an abort.
    if (transfer.stopped() == Stop::Signal) {
      err = CheckInterrupted();
    } else if (transfer.stopped() == Stop::Deadline ||
               (rc == CURLE_OPERATION_TIMEDOUT && transfer.elapsed() >= options.timeout)) {
      // libcurl returns the same timeout code when the 30 s connect timeout runs out, so the
      // elapsed time tells the two apart; a connect timeout within the total limit ends in the
      // last branch.
      err = Errorf("下载 {} 失败: 超过下载总时限 {} (--timeout)", shown,
                   util::FormatDuration(options.timeout));
    } else if (transfer.stopped() == Stop::TooSlow) {
      err = Errorf("下载 {} 失败: 下载速度连续 {} 秒低于 {}/s", shown,
                   seconds(options.speed_window), FormatBytes(options.min_speed));
    } else if (rc != CURLE_OK) {
      // `reason` stays empty when libcurl has no detail, and the general text for `rc` stands in.
      err = Errorf("下载 {} 失败: {}", shown,
                   util::RedactURLs(reason[0] ? reason : curl.curl_easy_strerror(rc)));
    }
  }
  // The handle holds `out` as its write target, so it goes before the file is closed.
  curl.curl_easy_cleanup(c);
  // fclose writes out what fwrite still buffered, so a full disk may show only here. An earlier
  // error is kept, as it is nearer the cause.
  if (std::fclose(out) != 0 && !err) err = util::SysError("write", file, errno);
  return err;
}

}  // namespace talvex::soft
