// For the inventory commands' unit tests: a database made by the system's
// own initialisation, a session whose configuration names it, and what a
// command printed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cmd/session.h"
#include "cmd/test_tree.h"
#include "testing/database.h"
#include "testing/scoped.h"

namespace talvex::test {

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.Create());
    config_ = db_.root().Write("talvex.yaml", "db:\n  path: " + db_.dir() + "\n  name: talvex.db\n");
    session_ = SessionFor(config_);
    ASSERT_EQ(probe().Exec("INSERT INTO subnets (name, dnszone, subnet, netmask) VALUES "
                           "('cluster', 'cluster.local', '10.1.0.0', '255.255.0.0')"),
              "");
    out_ = std::tmpfile();
  }
  void TearDown() override {
    if (out_) std::fclose(out_);
  }

  SQLiteProbe probe() { return SQLiteProbe(db_.file()); }
  // Every row of the node tables, to tell that a refusal wrote nothing.
  std::string dump() {
    std::string out;
    SQLiteProbe p = probe();
    for (const char* t : {"nodes", "aliases", "attributes", "bootactions", "networks", "publickeys", "subnets"})
      for (const std::string& r : p.Rows(std::string("SELECT * FROM ") + t)) out += std::string(t) + ": " + r + "\n";
    return out;
  }
  // What the command wrote to out_ so far; out_ is emptied, and stays the
  // same stream for the options that hold it.
  std::string printed() {
    std::string s;
    std::rewind(out_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
    std::rewind(out_);
    EXPECT_EQ(ftruncate(fileno(out_), 0), 0);
    return s;
  }

  ScopedEnv type_{"TALVEX_DB_TYPE", std::nullopt};
  ScopedEnv path_{"TALVEX_DB_PATH", std::nullopt};
  ScopedEnv name_{"TALVEX_DB_NAME", std::nullopt};
  TestDatabase db_;
  std::string config_;
  std::unique_ptr<cmd::Session> session_;
  std::FILE* out_ = nullptr;
};

}  // namespace talvex::test
