/*
 * Tests the URL and size helpers on tables of cases, and Download itself against a small Python
 * HTTP server on the loopback address. The script picks a free port and writes it to a file; the
 * fixture builds its URLs from that port and saves each download to the same scratch file. The
 * bodies served are too long to finish, so those downloads end by a limit or a signal, and the
 * tests compare the error text and the time taken.
 */
#include "soft/download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "soft/interrupt.h"
#include "soft/test_support.h"
#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::soft {
namespace {

using namespace std::chrono_literals;

// The upper-case URL checks that the scheme is compared without regard to case.
TEST(RedirectProtocolsTest, NeverWeakerThanTheSource) {
  struct Case {
    std::string url;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"https://example.org/x.tar.gz", "https"},
      {"HTTPS://example.org/x.tar.gz", "https"},
      {"http://example.org/x.tar.gz", "http,https,ftp"},
      {"ftp://example.org/x.tar.gz", "http,https,ftp"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedirectProtocols(c.url), c.want) << c.url;
}

TEST(FormatBytesTest, ReadsLikeAPerson) {
  struct Case {
    int64_t bytes;
    std::string want;
  };
  // 1023 and 1024 lie on either side of the first unit. 12900000 / 1024 / 1024 is about 12.302,
  // cut to one decimal, and whole results lose their ".0".
  for (const Case& c : std::vector<Case>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1 KiB"},
                                         {1536, "1.5 KiB"},
                                         {12900000, "12.3 MiB"},
                                         {int64_t(3) << 30, "3 GiB"}}) {
    EXPECT_EQ(FormatBytes(c.bytes), c.want) << c.bytes;
  }
}

// /trickle sends 100 bytes a second, /steady 80 KiB a second, both of a
// body far longer than any test waits for; anything else is 404.
constexpr const char* kSlowServer = R"PY(
import http.server, os, sys, threading, time
class Slow(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        rates = {'/trickle': (10, 0.1), '/steady': (4096, 0.05)}
        if self.path not in rates:
            self.send_error(404)
            return
        chunk, pause = rates[self.path]
        self.send_response(200)
        self.send_header('Content-Length', str(100 * 1000 * 1000))
        self.end_headers()
        try:
            while True:
                self.wfile.write(b'x' * chunk)
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Slow)
srv.daemon_threads = True
with open(sys.argv[2] + '.tmp', 'w') as f:
    f.write(str(srv.server_address[1]))
os.rename(sys.argv[2] + '.tmp', sys.argv[2])
threading.Timer(60, srv.shutdown).start()
srv.serve_forever()
)PY";

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HasPython()) GTEST_SKIP() << "python3 is needed for the local HTTP server";
    // The server is a member, so its start has already been tried when SetUp runs.
    ASSERT_FALSE(server_.port().empty()) << "the local HTTP server did not start";
  }
  std::string URL(const std::string& path, const std::string& user_info = "") {
    // `user_info` brings its own "@".
    return "http://" + user_info + "127.0.0.1:" + server_.port() + path;
  }
  // The error and how long the download took.
  std::pair<std::string, std::chrono::duration<double>> Fetch(const std::string& url,
                                                              const DownloadOptions& options) {
    // Download refuses an existing file, and the previous case left its partial one here.
    unlink((tmp_ / "out").c_str());
    const auto start = std::chrono::steady_clock::now();
    const Error err = Download(url, tmp_ / "out", options);
    return {err ? err.message() : "", std::chrono::steady_clock::now() - start};
  }
  // Members are built in this order: the server needs the folder for its port file.
  test::ScratchDir tmp_;
  // "*" turns proxies off for all hosts; a proxy set in the environment would otherwise get the
  // requests for 127.0.0.1.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  testing::LocalServer server_{kSlowServer, "", tmp_ / "port"};
};

// The trickle brings about 100 bytes in a 1 s window where 1024 are needed. In the last case the
// 60 s window is longer than the 1 s deadline, so the deadline comes before any judgement of
// speed.
TEST_F(DownloadTest, EachLimitSaysItsName) {
  struct Case {
    std::string path;
    DownloadOptions options;
    std::string want;
  };
  // A server that trickles steadily passes a per-second rule; the average
  // over the window and the deadline catch it.
  const std::vector<Case> cases = {
      {"/trickle", {.timeout = 30s, .min_speed = 1024, .speed_window = 1s},
       "下载速度连续 1 秒低于 1 KiB/s"},
      {"/trickle", {.timeout = 30s, .min_speed = 2048, .speed_window = 1500ms},
       "下载速度连续 1.5 秒低于 2 KiB/s"},
      {"/steady", {.timeout = 1s, .min_speed = 1024, .speed_window = 60s},
       "超过下载总时限 1s (--timeout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const auto [err, took] = Fetch(URL(c.path), c.options);
    EXPECT_EQ(err, "下载 " + URL(c.path) + " 失败: " + c.want);
    // Well under the 30 s deadline of the trickle cases, so the speed rule must have ended them.
    EXPECT_LT(took, 10s);
  }
}

TEST_F(DownloadTest, StopsOnASignal) {
  // Has to be in place before the thread sends SIGINT, whose default action would end the test
  // process.
  InterruptScope interrupts;
  std::thread sender([] {
    std::this_thread::sleep_for(300ms);
    kill(getpid(), SIGINT);
  });
  // The default limits, 30 minutes and a 60 s window, are too far off to end this within 5 s.
  const auto [err, took] = Fetch(URL("/trickle"), {});
  sender.join();
  EXPECT_EQ(err, "收到信号 SIGINT，安装已中止");
  EXPECT_LT(took, 5s);
}

// The server answers this path with 404, a quick failure whose message quotes the URL. Only its
// start is compared, as the rest is libcurl's wording.
TEST_F(DownloadTest, CredentialsNeverShow) {
  const auto [err, took] = Fetch(URL("/missing.tar.gz", "admin:s3cret@"), {});
  EXPECT_EQ(err.rfind("下载 http://***@127.0.0.1:" + server_.port() + "/missing.tar.gz 失败: ", 0),
            0u)
      << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
}

}  // namespace
}  // namespace talvex::soft
