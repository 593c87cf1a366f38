#include "soft/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/logger.h"
#include "soft/dynlib.h"
#include "util/fs.h"
#include "util/strings.h"

namespace talvex::soft {

namespace {

constexpr const char* kProtocols = "http,https,ftp";

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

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

}  // namespace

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
  if (name.empty() || name == "." || name == "..") return "source";
  return name;
}

Error Download(const std::string& url, const std::string& file) {
  Result<const CurlApi*> loaded = LoadCurlApi();
  if (!loaded) return loaded.error();
  const CurlApi& curl = **loaded;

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
  char reason[CURL_ERROR_SIZE] = {0};
  Error err = restrictProtocols(curl, c, url);
  if (!err) {
    curl.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
    curl.curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
    curl.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
    curl.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl.curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl.curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled server ends the download instead of hanging the install.
    curl.curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl.curl_easy_setopt(c, CURLOPT_USERAGENT, "talvex");
    log::Infof("正在下载 {}", url);
    std::fflush(stdout);
    const CURLcode rc = curl.curl_easy_perform(c);
    if (rc != CURLE_OK) {
      err = Errorf("下载 {} 失败: {}", url, reason[0] ? reason : curl.curl_easy_strerror(rc));
    }
  }
  curl.curl_easy_cleanup(c);
  if (std::fclose(out) != 0 && !err) err = util::SysError("write", file, errno);
  return err;
}

}  // namespace talvex::soft
