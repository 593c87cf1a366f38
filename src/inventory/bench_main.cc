// The store's half of bench/inventory: adds a range of nodes with counted
// addresses in one call, or lists them as a JSON array, on a database file
// of its own, so that the store can be timed against the sqlite3 shell
// before any command stands on it.
//
//   inventory_bench FILE init        the schema and the subnet "cluster" 10.0.0.0/8
//   inventory_bench FILE add N       cn[00001-N] (wider for N past 99,999), 10.0.0.1 and
//                                    52:54:00:00:00:01 counted up
//   inventory_bench FILE list        every node, as node list -o json would
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/schema.h"
#include "db/sqlite_connection.h"
#include "inventory/counting.h"
#include "inventory/store.h"

namespace {

using namespace talvex;

int fail(const std::string& what) {
  std::fprintf(stderr, "inventory_bench: %s\n", what.c_str());
  return 1;
}

void jsonText(std::string& out, const inventory::OptText& v) {
  if (!v) {
    out += "null";
    return;
  }
  out += '"';
  for (char c : *v) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      continue;
    }
    out += c;
  }
  out += '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: inventory_bench FILE init|add N|list");
  const std::string file = argv[1];
  const std::string_view cmd = argv[2];
  auto conn = db::SQLiteConnection::Open(file);
  if (!conn) return fail(conn.error().message());
  // The settings the system's own connection runs with.
  if (db::DBError e = (*conn)->ExecScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;")) {
    return fail(e.message());
  }
  inventory::Store store(**conn);

  if (cmd == "init") {
    for (std::string_view script : db::SchemaScripts()) {
      if (db::DBError e = (*conn)->ExecScript(script)) return fail(e.message());
    }
    inventory::Subnet s;
    s.name = "cluster";
    s.zone = "cluster.local";
    s.network = "10.0.0.0";
    s.netmask = "255.0.0.0";
    if (Error e = store.AddSubnet(s)) return fail(e.message());
    return 0;
  }
  if (cmd == "add" && argc == 4) {
    const size_t n = std::strtoul(argv[3], nullptr, 10);
    auto subnet = store.GetSubnet("cluster");
    if (!subnet) return fail(subnet.error().message());
    auto ips = inventory::CountAddresses(*subnet, "10.0.0.1", n);
    if (!ips) return fail(ips.error().message());
    auto macs = inventory::CountMacs("52:54:00:00:00:01", n);
    if (!macs) return fail(macs.error().message());
    // The width of cn[00001-N]: five digits, or more for N past 99,999.
    const size_t width = std::max<size_t>(5, std::to_string(n).size());
    std::vector<inventory::NodeRecord> records(n);
    for (size_t i = 0; i < n; ++i) {
      records[i].node.name = fmt::format("cn{:0{}}", i + 1, width);
      inventory::Interface& in = records[i].interfaces.emplace_back();
      in.device = "eth0";
      in.subnet = "cluster";
      in.ip = std::move((*ips)[i]);
      in.mac = std::move((*macs)[i]);
    }
    if (Error e = store.AddNodes(records)) return fail(e.message());
    return 0;
  }
  if (cmd == "list") {
    std::string out = "[";
    bool first = true;
    Error e = store.ForEachNode([&out, &first](const inventory::NodeSummary& s) -> Error {
      if (!first) out += ",\n";
      first = false;
      out += "{\"name\":";
      jsonText(out, s.node.name);
      out += ",\"ip\":";
      jsonText(out, s.ip);
      out += ",\"mac\":";
      jsonText(out, s.mac);
      out += ",\"subnet\":";
      jsonText(out, s.subnet);
      out += fmt::format(",\"cpus\":{},\"rack\":{},\"rank\":{},\"arch\":", s.node.cpus, s.node.rack, s.node.rank);
      jsonText(out, s.node.arch);
      out += ",\"os\":";
      jsonText(out, s.node.os);
      out += '}';
      // Out as it goes, as a command writes its document.
      if (out.size() > 65536) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      return {};
    });
    if (e) return fail(e.message());
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  return fail("usage: inventory_bench FILE init|add N|list");
}
