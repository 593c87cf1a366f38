/*
 * Pins the exact text of the default file, so a change to a default, a key, the order, the indent
 * or the quoting shows up here.
 */
#include "config/defaults.h"

#include <gtest/gtest.h>

namespace talvex::config {
namespace {

TEST(DefaultsTest, TheTwentyLines) {
  // Ten lines for db and five each for log and cluster, headings included, make the twenty.
  EXPECT_EQ(EncodeConfig(DefaultConfig()),
            "db:\n"
            "    type: sqlite\n"
            "    path: /var/lib/talvex\n"
            "    name: talvex.db\n"
            "    user: \"\"\n"
            "    password: \"\"\n"
            "    host: \"\"\n"
            "    port: 0\n"
            "    socket: \"\"\n"
            "    verbose: false\n"
            "log:\n"
            "    level: info\n"
            "    format: text\n"
            "    output: stdout\n"
            "    file_path: /var/log/talvex/talvex.log\n"
            "cluster:\n"
            "    name: default-cluster\n"
            "    admin_email: admin@example.com\n"
            "    time_zone: Asia/Shanghai\n"
            "    node_prefix: node\n");
}

}  // namespace
}  // namespace talvex::config
