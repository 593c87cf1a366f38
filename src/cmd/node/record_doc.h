// Inventory records as documents: the shape `node show` prints, `node
// export` writes and `node import` reads back. Reading checks every field
// and names the file, line and field of the first one that is wrong, so
// that an import refuses a bad file before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/records.h"
#include "tabular/table.h"
#include "tabular/value.h"
#include "util/error.h"
#include "yaml/yaml.h"

namespace talvex::cmd::inventory_cmd {

// name, network, netmask, prefix, zone, mtu, serve_dns.
tabular::Value SubnetValue(const inventory::Subnet& s);

// The node's columns, then aliases (a list), attributes (a map: the value,
// or for an attribute stored more than once or with a shadow value a list
// of {value, shadow}), boot_action (a map or null), distributions,
// firewall_rules, interfaces (device, ip, mac, subnet, zone, …),
// partitions and public_keys.
tabular::Value NodeValue(const inventory::NodeRecord& r);

// What an export file holds: the subnets its nodes' interfaces name, then
// the nodes.
struct InventoryDoc {
  std::vector<inventory::Subnet> subnets;
  std::vector<inventory::NodeRecord> nodes;
};

// {subnets: [...], nodes: [...]}.
tabular::Value InventoryValue(const InventoryDoc& doc);

// Reads a document InventoryValue wrote (as YAML; JSON is YAML too). `file`
// names the source in messages: "FILE 第 N 行: 字段 F: reason".
Result<InventoryDoc> ReadInventory(const yaml::Node& root, std::string_view file);

// The flat fields and the first interface, one row per node: the columns
// of the CSV export.
tabular::Table NodesTable(const std::vector<inventory::NodeRecord>& nodes);

// Reads what NodesTable's CSV form holds: the same header, then one node a
// line. `file` as above.
Result<std::vector<inventory::NodeRecord>> ReadNodesCSV(std::string_view text, std::string_view file);

}  // namespace talvex::cmd::inventory_cmd
