// The cluster inventory as render contexts see it: each node's record as a
// NodeInfo (its interfaces with their subnets' networks and zones) made
// into a template value, and the subnets as SubnetInfo, read from the
// run's database when there is one.
#pragma once

#include <optional>
#include <vector>

#include "cmd/session.h"
#include "inventory/records.h"
#include "templating/context.h"
#include "util/error.h"

namespace talvex::cmd::tmpl {

struct Inventory {
  // NodeValue(NodeInfoOf(record)) of every node, made by NodeValues, in
  // the order of `node list`: the values alone are kept, as a cluster of
  // many nodes would otherwise be held twice.
  std::vector<templating::text::Value> nodes;
  std::vector<templating::SubnetInfo> subnets;
};

// The inventory of the run's database. Without a database file (or with no
// configuration loaded, or an engine other than SQLite) it is nothing when
// not `required`, and the reason it cannot be opened when required. A
// render never creates the database: the file is opened only when it
// exists. A database that exists but cannot be read is a failure either way.
Result<std::optional<Inventory>> ReadInventory(Session& session, bool required);

// A node's record in the context's terms: IP is the first interface's
// address and Domain its zone; an interface without a name of its own is
// named by its device; an attribute stored more than once keeps its first
// value. The record's texts are moved into the result.
templating::NodeInfo NodeInfoOf(inventory::NodeRecord record,
                                const std::vector<inventory::Subnet>& subnets);

templating::SubnetInfo SubnetInfoOf(const inventory::Subnet& subnet);

}  // namespace talvex::cmd::tmpl
