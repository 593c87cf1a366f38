/*
 * Checks RedactURLs against a table of exact outputs, for texts it must change and texts it must
 * keep.
 */
#include "util/redact.h"

#include <gtest/gtest.h>

namespace talvex::util {
namespace {

// An '@' after the host's first '/' belongs to the path, and "://" with no scheme before it starts
// no URL, so both stay as they are.
TEST(RedactURLs, ReplacesUserInfoAndKeepsEverythingElse) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://admin:pw@host/x.tar.gz", "http://***@host/x.tar.gz"},
      {"https://user@host:8443/a?b=c", "https://***@host:8443/a?b=c"},
      {"ftp://a:b@c@host", "ftp://***@host"},  // '@' in the password itself
      {"下载 http://u:p@h/x 和 https://v:q@k/y 完成", "下载 http://***@h/x 和 https://***@k/y 完成"},
      {"http://host/path@not-userinfo", "http://host/path@not-userinfo"},
      {"http://host/x.tar.gz", "http://host/x.tar.gz"},
      {"no url here: user@host", "no url here: user@host"},
      {"://a:b@c", "://a:b@c"},
      {"", ""},
  };
  // The input is printed because all rows fail on this same line.
  for (const Case& c : cases) EXPECT_EQ(RedactURLs(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace talvex::util
