#include "soft/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::soft {
namespace {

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

}  // namespace
}  // namespace talvex::soft
