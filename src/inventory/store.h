// The inventory in the cluster database: the one place that holds its SQL.
// Commands and renders see records (records.h) and errors worded for the
// operator; the statements use numbered parameters in order, each once, so
// that a second engine can run them as they are or with plain "?".
//
// Every operation that writes runs in one transaction that takes the write
// lock at its start (BEGIN IMMEDIATE), and checks what the schema does not
// (unique node names, unique addresses and MAC addresses per subnet) inside
// it: two processes writing at once are put one after the other by the
// lock, and each either changes everything it was asked to or nothing. A
// lock that another process holds past the connection's busy timeout fails
// the operation with "数据库被锁定: …".
//
// On MariaDB, where several head nodes share one server (or a Galera
// cluster), there is no database-wide write lock: the schema's unique keys
// on node names and on a subnet's addresses are what holds, and a write
// they refuse is told in the same words as the checks ("节点已存在: …").
// A transaction the server undoes to settle a conflict with another writer
// is run again a few times before it fails with "数据库写入冲突: …".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "inventory/records.h"
#include "util/error.h"

namespace talvex::inventory {

// Takes the rows of Store::WalkNodeRows: for each node its own row, then
// the rows that belong to it, table by table, each table's rows in the
// order they were stored, then EndNode. The texts are views of the row
// where the database holds it, valid only during the call: a walker keeps
// what it needs by copying it. Only the columns a render reads are read.
class RowWalker {
 public:
  using Text = std::optional<std::string_view>;  // nothing for NULL
  struct NodeRow {
    std::int64_t id = 0;
    std::string_view name;
    std::int64_t cpus = 0;
    std::int64_t rack = 0;
    std::int64_t rank = 0;
    Text arch;
    Text os;
  };
  // An interface, with the name and zone of its subnet when it has one.
  struct InterfaceRow {
    Text device;
    Text ip;
    Text mac;
    Text subnet;
    Text zone;
    Text name;
    OptInt vlan;
  };

  virtual ~RowWalker() = default;
  virtual void Node(const NodeRow& row) = 0;
  virtual void Alias(std::string_view alias) = 0;
  virtual void Attribute(std::string_view attr, Text value) = 0;
  virtual void BootAction(Text action, Text kernel, Text initrd, Text cmdline) = 0;
  virtual void Interface(const InterfaceRow& row) = 0;
  virtual void PublicKey(std::string_view key) = 0;
  // The node's rows are all there.
  virtual Error EndNode() = 0;
};

// A change that `SetNodes` makes or would make: `field` is the key of
// `node show` ("cpus", "ip", "attributes.gpu", "boot_action.kernel",
// "aliases", "public_keys"); an absent value is a field without one, or an
// item added or removed.
struct FieldChange {
  std::string node;
  std::string field;
  OptText old_value;
  OptText new_value;

  bool operator==(const FieldChange&) const = default;
};

// What `SetNodes` changes on one node; what is not given stays. An empty
// text given for arch, os, runaction or installaction clears the field.
struct NodeEdit {
  std::string name;

  OptInt cpus;
  OptInt rack;
  OptInt rank;
  OptText arch;
  OptText os;
  OptText runaction;
  OptText installaction;

  // The first interface (lowest id), made when the node has none. A subnet
  // given without an address keeps the address, which must then lie in the
  // new subnet.
  OptText device;
  OptText ip;
  OptText mac;
  OptText subnet;
  OptText zone;

  // Adding an alias the node has, or removing one or an attribute it has
  // not, changes nothing.
  std::vector<std::string> add_aliases;
  std::vector<std::string> del_aliases;
  // Each replaces every row of its attribute by one.
  std::vector<std::pair<std::string, std::string>> set_attributes;
  std::vector<std::string> del_attributes;
  // The fields given replace those stored; a node without a boot action
  // gets one.
  std::optional<BootAction> boot_action;
  std::vector<PublicKey> add_public_keys;
  // Positions from 1 in the node's list of keys as `GetNode` returns it,
  // before this edit.
  std::vector<std::int64_t> del_public_keys;
};

class Store {
 public:
  // The connection must outlive the store.
  explicit Store(db::Connection& conn) : conn_(conn) {}

  // --- subnets ---------------------------------------------------------------

  // Refused: an empty name, a network or mask that does not parse, a network
  // with host bits set, an MTU below 1, a (name, zone) that exists.
  Error AddSubnet(const Subnet& subnet);
  // In natural order of name, then zone.
  Result<std::vector<Subnet>> ListSubnets();
  // `zone` picks the subnet when its name recurs in several zones; without
  // it such a name is refused as ambiguous.
  Result<Subnet> GetSubnet(std::string_view name, const OptText& zone = std::nullopt);
  // Refused while an interface is on the subnet.
  Error DeleteSubnet(std::string_view name, const OptText& zone = std::nullopt);

  // --- nodes -------------------------------------------------------------------

  // Adds every record or none. Refused, naming the first conflict in the
  // order of `records`: an empty name, a name given twice or already in the
  // inventory, an unknown subnet, an address that does not parse or is no
  // host address of its subnet, a bad MAC address, an address or MAC
  // address that another interface on the subnet has (in the inventory or
  // earlier in the batch), an alias given twice for one node. Addresses are
  // stored in one spelling: MAC addresses lower case with colons.
  Error AddNodes(std::span<const NodeRecord> records);

  // As AddNodes; with `update`, a node whose name exists is first removed
  // with all its rows, so that it is replaced whole.
  Error ImportNodes(std::span<const NodeRecord> records, bool update);
  // The same, in one transaction with the subnets the records' interfaces
  // name (an export file carries them): a subnet that exists must be the
  // same one (network, mask, MTU, DNS service), one that does not is added.
  Error ImportNodes(std::span<const Subnet> subnets, std::span<const NodeRecord> records, bool update);

  // Every node with its first interface, in natural order of name (nodes of
  // one name by id). A fixed number of statements, however many nodes.
  Result<std::vector<NodeSummary>> ListNodes();
  // The same for the nodes of these names; names not in the inventory are
  // left out.
  Result<std::vector<NodeSummary>> ListNodes(std::span<const std::string> names);

  // Every node of ListNodes(), in its order, handed to `fn` one at a time
  // and not kept: what a command that prints the list needs, at the memory
  // of one row when the names' stored order is already the natural one
  // (names of one width, cn00001 …). A failure of `fn` ends the walk and
  // is returned.
  Error ForEachNode(const std::function<Error(const NodeSummary&)>& fn);

  // The whole record; "节点不存在: NAME" when there is none.
  Result<NodeRecord> GetNode(std::string_view name);

  // Whole records, in the order of ListNodes: every node, or those of these
  // names (each must exist).
  Result<std::vector<NodeRecord>> ExportNodes();
  Result<std::vector<NodeRecord>> ExportNodes(std::span<const std::string> names);

  // The rows of every node that a render's context is made of, in the
  // order the nodes were added (by id): one statement per table, read side
  // by side in one pass, and handed to `walker` as they are read (see
  // RowWalker). A failure of the walker ends the walk and is returned.
  Error WalkNodeRows(RowWalker& walker);

  // The names of every node, in natural order.
  Result<std::vector<std::string>> NodeNames();

  // Applies every edit, or with `apply` false only works out what would
  // change. Each named node must exist and be named once; conflicts are
  // refused as in AddNodes. The changes come in the order of the edits,
  // for each node in the order of NodeEdit's fields.
  Result<std::vector<FieldChange>> SetNodes(std::span<const NodeEdit> edits, bool apply);

  // Removes the nodes of these names, each with every row that belongs to
  // it; every name must exist. Returns the number of nodes removed.
  Result<std::int64_t> DeleteNodes(std::span<const std::string> names);

 private:
  // The operations above, each one transaction; the public ones run them
  // again after a write conflict (store_internal.h, Retrying).
  Error addSubnet(const Subnet& subnet);
  Error deleteSubnet(std::string_view name, const OptText& zone);
  Result<std::vector<FieldChange>> setNodes(std::span<const NodeEdit> edits, bool apply);
  Result<std::int64_t> deleteNodes(std::span<const std::string> names);
  Error writeNodes(std::span<const Subnet> subnets, std::span<const NodeRecord> records, bool replace);
  Result<std::vector<NodeRecord>> exportNodes(const std::span<const std::string>* names);
  Result<std::vector<NodeSummary>> listNodes(const std::span<const std::string>* names);

  db::Connection& conn_;
};

}  // namespace talvex::inventory
