// Two head nodes adding the same nodes at once, each through its own server
// of a Galera cluster (tests/mariadb/galera.sh run): locks do not reach from
// one server to the other, so only the unique keys keep a name or an address
// from being added twice, and a write one server accepted must never be
// undone by the other's.
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.h"
#include "db/mysql_connection.h"
#include "inventory/counting.h"
#include "inventory/store.h"

namespace talvex::inventory {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

config::DBConfig server(const std::string& socket) {
  config::DBConfig c;
  c.Type = "mariadb";
  c.Socket = socket;
  c.User = "root";
  c.Name = "inventory";
  return c;
}

TEST(GaleraTest, TheSameRangeThroughBothServersAtOnce) {
  if (env("GALERA_SOCKET1").empty() || env("GALERA_SOCKET2").empty()) {
    GTEST_SKIP() << "no Galera cluster: run through tests/mariadb/galera.sh run (GALERA_SOCKET1/2 unset)";
  }
  const config::DBConfig servers[2] = {server(env("GALERA_SOCKET1")), server(env("GALERA_SOCKET2"))};
  {
    db::DB handle(servers[0]);
    ASSERT_FALSE(handle.InitSchema(false));
    Subnet s;
    s.name = "cluster";
    s.zone = "cluster.local";
    s.network = "10.1.0.0";
    s.netmask = "255.255.0.0";
    ASSERT_FALSE(Store(*handle.connection()).AddSubnet(s));
  }

  constexpr int kNodes = 300;
  Subnet cluster;
  cluster.network = "10.1.0.0";
  cluster.netmask = "255.255.0.0";
  auto ips = CountAddresses(cluster, "10.1.0.1", kNodes);
  auto macs = CountMacs("52:54:00:00:00:01", kNodes);
  ASSERT_TRUE(ips && macs);
  std::vector<NodeRecord> records(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    NodeRecord& r = records[static_cast<size_t>(i)];
    r.node.name = "cn" + std::to_string(i + 1);
    Interface in;
    in.device = "eth0";
    in.ip = (*ips)[static_cast<size_t>(i)];
    in.mac = (*macs)[static_cast<size_t>(i)];
    in.subnet = "cluster";
    r.interfaces.push_back(in);
  }

  // Each head node adds the whole range one node at a time, as a script
  // calling `node add` would; the one that comes second is told the node
  // exists (or its address is taken).
  std::set<std::string> acknowledged[2];
  std::vector<std::string> unexpected[2];
  std::vector<std::thread> writers;
  for (int k = 0; k < 2; ++k) {
    writers.emplace_back([&, k] {
      db::DB handle(servers[k]);
      if (Error e = handle.Connect(false)) {
        unexpected[k].push_back(e.message());
        return;
      }
      Store store(*handle.connection());
      for (const NodeRecord& r : records) {
        const Error e = store.AddNodes(std::span<const NodeRecord>(&r, 1));
        if (!e) {
          acknowledged[k].insert(r.node.name);
        } else if (!e.message().starts_with("节点已存在: ") && !e.message().starts_with("地址已被使用: ") &&
                   !e.message().starts_with("MAC 地址已被使用: ")) {
          unexpected[k].push_back(e.message());
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(unexpected[0], std::vector<std::string>{});
  EXPECT_EQ(unexpected[1], std::vector<std::string>{});

  // Every name acknowledged by exactly one server, and both servers hold
  // each once with its one interface.
  for (const NodeRecord& r : records) {
    EXPECT_NE(acknowledged[0].contains(r.node.name), acknowledged[1].contains(r.node.name)) << r.node.name;
  }
  for (const config::DBConfig& cfg : servers) {
    SCOPED_TRACE(cfg.Socket);
    auto conn = db::MySQLConnection::Open(cfg);
    ASSERT_TRUE(conn) << conn.error().message();
    // Reads wait until this server has applied what the other committed.
    ASSERT_FALSE((*conn)->ExecScript("SET SESSION wsrep_sync_wait = 1"));
    auto list = Store(**conn).ListNodes();
    ASSERT_TRUE(list) << list.error().message();
    std::multiset<std::string> names;
    for (const NodeSummary& n : *list) names.insert(n.node.name);
    EXPECT_EQ(list->size(), static_cast<size_t>(kNodes));
    for (const NodeRecord& r : records) {
      EXPECT_EQ(names.count(r.node.name), 1u) << r.node.name;
    }
    std::set<std::string> addresses;
    for (const NodeSummary& n : *list) {
      if (n.ip) addresses.insert(*n.ip);
    }
    EXPECT_EQ(addresses.size(), static_cast<size_t>(kNodes));
  }
  std::cout << "acknowledged through the first server: " << acknowledged[0].size()
            << ", through the second: " << acknowledged[1].size() << "\n";
}

}  // namespace
}  // namespace talvex::inventory
