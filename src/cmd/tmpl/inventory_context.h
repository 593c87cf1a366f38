// The cluster inventory as render contexts see it: each node's record as a
// NodeInfo (its interfaces with their subnets' networks and zones) made
// into a template value, and the subnets as SubnetInfo, read from the
// run's database when there is one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/session.h"
#include "inventory/records.h"
#include "inventory/store.h"
#include "templating/context.h"
#include "util/error.h"

namespace talvex::cmd::tmpl {

struct Inventory {
  // Every node in the order of `node list`, packed: a node's record is
  // made when it is used.
  std::shared_ptr<templating::NodeList> nodes;
  std::vector<templating::SubnetInfo> subnets;
};

// The inventory of the run's database. Without a database file (or with no
// configuration loaded, or an engine other than SQLite) it is nothing when
// not `required`, and the reason it cannot be opened when required. A
// render never creates the database: the file is opened only when it
// exists. A database that exists but cannot be read is a failure either way.
Result<std::optional<Inventory>> ReadInventory(Session& session, bool required);

// Each node's rows, as the inventory's walk hands them over, made into the
// node in the context's terms and given to `done` once its rows are all
// there: IP is the first interface's address and Domain its zone; an
// interface carries its subnet's network, mask, prefix and MTU, and its
// zone unless it has one of its own; an interface without a name of its
// own is named by its device; an attribute stored more than once keeps its
// first value. One NodeInfo is filled for node after node, so that the
// walk makes no allocation of its own per node: `done` copies what it keeps.
class NodeInfoWalker final : public inventory::RowWalker {
 public:
  NodeInfoWalker(const std::vector<inventory::Subnet>& subnets,
                 std::function<Error(const templating::NodeInfo&)> done);

  void Node(const NodeRow& row) override;
  void Alias(std::string_view alias) override;
  void Attribute(std::string_view attr, Text value) override;
  void BootAction(Text action, Text kernel, Text initrd, Text cmdline) override;
  void Interface(const InterfaceRow& row) override;
  void PublicKey(std::string_view key) override;
  Error EndNode() override;

 private:
  const std::vector<inventory::Subnet>& subnets_;
  std::function<Error(const templating::NodeInfo&)> done_;
  templating::NodeInfo node_;
};

templating::SubnetInfo SubnetInfoOf(const inventory::Subnet& subnet);

}  // namespace talvex::cmd::tmpl
