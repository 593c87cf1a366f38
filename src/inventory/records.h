// The inventory as plain records: a node with every row that belongs to it,
// and the subnets its interfaces sit on. The fields follow the columns of
// the cluster database one for one, so that a record read and written back
// loses nothing; they know nothing of SQL, so that commands, renders and a
// second database engine share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvex::inventory {

// A column that accepts NULL.
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct Subnet {
  std::string name;
  std::string zone;     // dnszone
  std::string network;  // subnet, dotted: "10.1.0.0"
  std::string netmask;  // dotted: "255.255.0.0"
  // The length of netmask; filled when read, derived from netmask when
  // written (a value given here is not stored).
  int prefix = 0;
  std::int64_t mtu = 1500;
  bool serve_dns = false;  // servedns

  bool operator==(const Subnet&) const = default;
};

// The columns of `nodes`.
struct Node {
  std::string name;
  std::int64_t cpus = 0;
  std::int64_t rack = 0;
  std::int64_t rank = 0;
  OptText arch;
  OptText os;
  OptText runaction;
  OptText installaction;

  bool operator==(const Node&) const = default;
};

// A `networks` row. Its subnet is named by name, and by zone as well when
// the name recurs in several zones; reading fills both.
struct Interface {
  OptText device;
  OptText ip;
  OptText mac;  // stored as aa:bb:cc:dd:ee:ff
  OptText subnet;
  OptText zone;
  OptText name;
  OptText module;
  OptInt vlan;  // vlanid
  OptText options;
  OptText channel;
  bool disable_kvm = false;

  bool operator==(const Interface&) const = default;
};

// An `attributes` row: one node may carry the same attr more than once.
struct Attribute {
  std::string attr;
  OptText value;
  OptText shadow;

  bool operator==(const Attribute&) const = default;
};

struct BootAction {
  OptText action;
  OptText kernel;
  OptText initrd;
  OptText cmdline;

  bool operator==(const BootAction&) const = default;
};

struct Distribution {
  std::string name;
  OptText version;
  OptText lang;
  OptText os_release;

  bool operator==(const Distribution&) const = default;
};

// A `firewalls` row. insubnet and outsubnet are plain numbers in the schema,
// not references, and are kept as such.
struct FirewallRule {
  std::string rulename;
  std::string rulesrc;
  OptInt insubnet;
  OptInt outsubnet;
  OptText service;
  OptText protocol;
  OptText action;
  OptText chain;
  OptText flags;
  OptText comment;

  bool operator==(const FirewallRule&) const = default;
};

struct Partition {
  std::string device;
  std::string formatflags;
  std::string fstype;
  std::string mountpoint;
  std::string partitionflags;
  std::string partitionid;
  std::string partitionsize;
  std::string sectorstart;

  bool operator==(const Partition&) const = default;
};

struct PublicKey {
  std::string key;  // publickey
  OptText description;

  bool operator==(const PublicKey&) const = default;
};

// A node and every row that belongs to it, each list in the order the rows
// were stored: what `node show` prints, export writes and import reads.
struct NodeRecord {
  Node node;
  std::vector<std::string> aliases;
  std::vector<Attribute> attributes;
  std::optional<BootAction> boot_action;
  std::vector<Distribution> distributions;
  std::vector<FirewallRule> firewall_rules;
  std::vector<Interface> interfaces;
  std::vector<Partition> partitions;
  std::vector<PublicKey> public_keys;

  bool operator==(const NodeRecord&) const = default;
};

// One line of `node list`: the node and its first interface (lowest id).
struct NodeSummary {
  Node node;
  OptText ip;
  OptText mac;
  OptText device;
  OptText subnet;
  OptText zone;

  bool operator==(const NodeSummary&) const = default;
};

}  // namespace talvex::inventory
