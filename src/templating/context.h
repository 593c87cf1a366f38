// The records a template is rendered for, and the one description of how
// template texts see them. Each record lists its fields once more beside
// their declarations, with the names texts address and the type name the
// engine's messages show ("can't evaluate field Hostnme in type
// templating.NodeInfo"); the conversion into template values is derived
// from that list, so a new field is declared and listed here and nowhere
// else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "templating/text/value.h"

namespace talvex::templating {

// One field of record R: the name texts use and the member it reads.
template <typename R, typename T>
struct FieldDescription {
  std::string_view name;
  T R::*member;
  // When the printed record ({{ .Node }}, {{ $ }}) shows it.
  text::Shown shown = text::Shown::kAlways;
};

template <typename R, typename... T>
struct RecordDescription {
  std::string_view type_name;
  std::tuple<FieldDescription<R, T>...> fields;
};

template <typename R, typename T>
constexpr FieldDescription<R, T> Field(std::string_view name, T R::*member) {
  return {name, member, text::Shown::kAlways};
}

// A field that the inventory fills: a render without one (--hostname and
// no database) prints its records exactly as before these fields existed.
template <typename R, typename T>
constexpr FieldDescription<R, T> InventoryField(std::string_view name, T R::*member) {
  return {name, member, text::Shown::kWhenSet};
}

// A field of the renderer's own that printing the context does not show.
template <typename R, typename T>
constexpr FieldDescription<R, T> HiddenField(std::string_view name, T R::*member) {
  return {name, member, text::Shown::kNever};
}

// A record's fields in the order that printing the record shows them. A
// field may be a text, a whole number, a truth value, a list of any of
// these, a map from texts to texts, or another described record.
template <typename R, typename... T>
constexpr RecordDescription<R, T...> Describe(std::string_view type_name, FieldDescription<R, T>... fields) {
  return {type_name, {fields...}};
}

// One network interface of a node, with the subnet it is on.
struct InterfaceInfo {
  std::string Name;  // the interface's name, else its device
  std::string Device;
  std::string IP;
  std::string MAC;
  std::string Subnet;  // the subnet's name
  std::string Network;
  std::string Netmask;
  int64_t Prefix = 0;  // the netmask's length
  std::string Zone;
  int64_t MTU = 0;
  int64_t VLAN = 0;

  static constexpr auto Description() {
    return Describe<InterfaceInfo>("templating.InterfaceInfo",
                                   Field("Name", &InterfaceInfo::Name),
                                   Field("Device", &InterfaceInfo::Device),
                                   Field("IP", &InterfaceInfo::IP),
                                   Field("MAC", &InterfaceInfo::MAC),
                                   Field("Subnet", &InterfaceInfo::Subnet),
                                   Field("Network", &InterfaceInfo::Network),
                                   Field("Netmask", &InterfaceInfo::Netmask),
                                   Field("Prefix", &InterfaceInfo::Prefix),
                                   Field("Zone", &InterfaceInfo::Zone),
                                   Field("MTU", &InterfaceInfo::MTU),
                                   Field("VLAN", &InterfaceInfo::VLAN));
  }
};

// What the node boots into next.
struct BootActionInfo {
  std::string Action;
  std::string Kernel;
  std::string Initrd;
  std::string Cmdline;

  static constexpr auto Description() {
    return Describe<BootActionInfo>("templating.BootAction",
                                    Field("Action", &BootActionInfo::Action),
                                    Field("Kernel", &BootActionInfo::Kernel),
                                    Field("Initrd", &BootActionInfo::Initrd),
                                    Field("Cmdline", &BootActionInfo::Cmdline));
  }
};

// What .Render.Serial renders to, until a file step's output replaces it.
inline constexpr std::string_view kSerialToken = "@TALVEX_SERIAL@";

struct NodeInfo {
  std::string Hostname;
  std::string OldHostname;
  std::string Domain;
  std::string IP;
  int64_t CPUs = 0;
  int64_t Rack = 0;
  int64_t Rank = 0;
  std::string Arch;
  std::string OS;
  std::vector<std::string> Aliases;
  std::map<std::string, std::string> Attributes;
  std::vector<InterfaceInfo> Interfaces;
  BootActionInfo BootAction;
  std::vector<std::string> PublicKeys;

  static constexpr auto Description() {
    return Describe<NodeInfo>("templating.NodeInfo",
                              Field("Hostname", &NodeInfo::Hostname),
                              Field("OldHostname", &NodeInfo::OldHostname),
                              Field("Domain", &NodeInfo::Domain),
                              Field("IP", &NodeInfo::IP),
                              InventoryField("CPUs", &NodeInfo::CPUs),
                              InventoryField("Rack", &NodeInfo::Rack),
                              InventoryField("Rank", &NodeInfo::Rank),
                              InventoryField("Arch", &NodeInfo::Arch),
                              InventoryField("OS", &NodeInfo::OS),
                              InventoryField("Aliases", &NodeInfo::Aliases),
                              InventoryField("Attributes", &NodeInfo::Attributes),
                              InventoryField("Interfaces", &NodeInfo::Interfaces),
                              InventoryField("BootAction", &NodeInfo::BootAction),
                              InventoryField("PublicKeys", &NodeInfo::PublicKeys));
  }
};

// One subnet of the inventory.
struct SubnetInfo {
  std::string Name;
  std::string Network;
  std::string Netmask;
  int64_t Prefix = 0;
  std::string Zone;
  int64_t MTU = 0;
  bool ServeDNS = false;

  static constexpr auto Description() {
    return Describe<SubnetInfo>("templating.SubnetInfo",
                                Field("Name", &SubnetInfo::Name),
                                Field("Network", &SubnetInfo::Network),
                                Field("Netmask", &SubnetInfo::Netmask),
                                Field("Prefix", &SubnetInfo::Prefix),
                                Field("Zone", &SubnetInfo::Zone),
                                Field("MTU", &SubnetInfo::MTU),
                                Field("ServeDNS", &SubnetInfo::ServeDNS));
  }
};

struct ClusterInfo {
  std::string Name;
  std::string Domain;
  std::string AdminEmail;
  std::string TimeZone;
  // Every node of the inventory in the order of `node list`, and every
  // subnet; empty without a database.
  std::vector<NodeInfo> Nodes;
  std::vector<SubnetInfo> Subnets;

  static constexpr auto Description() {
    return Describe<ClusterInfo>("templating.ClusterInfo",
                                 Field("Name", &ClusterInfo::Name),
                                 Field("Domain", &ClusterInfo::Domain),
                                 Field("AdminEmail", &ClusterInfo::AdminEmail),
                                 Field("TimeZone", &ClusterInfo::TimeZone),
                                 InventoryField("Nodes", &ClusterInfo::Nodes),
                                 InventoryField("Subnets", &ClusterInfo::Subnets));
  }
};

// What the renderer itself supplies.
struct RenderInfo {
  // A zone serial: a file step holding it gets, in its place, the serial
  // on disk when nothing else of the file changes, and otherwise a larger
  // one (serial.h). Elsewhere it stays the token it is.
  std::string Serial{kSerialToken};

  static constexpr auto Description() {
    return Describe<RenderInfo>("templating.RenderInfo", Field("Serial", &RenderInfo::Serial));
  }
};

// What template texts address: .Node.Hostname, .Cluster.Domain and so on.
struct Context {
  NodeInfo Node;
  ClusterInfo Cluster;
  RenderInfo Render;

  static constexpr auto Description() {
    return Describe<Context>("templating.Context",
                             Field("Node", &Context::Node),
                             Field("Cluster", &Context::Cluster),
                             HiddenField("Render", &Context::Render));
  }
};

// The context as the dot of a template text: a record per described
// record, named and ordered as described.
text::Value ContextValue(const Context& ctx);

// The parts on their own, so that a render of many nodes converts the
// cluster (and its list of every node) once: ContextValue(ctx) is
// ContextOf(NodeValue(ctx.Node), ClusterValue(ctx.Cluster)).
text::Value NodeValue(const NodeInfo& node);
text::Value ClusterValue(const ClusterInfo& cluster);
text::Value ContextOf(text::Value node, text::Value cluster);

// The node's texts moved into the value rather than copied.
text::Value NodeValue(NodeInfo&& node);

// The inventory's nodes, each kept packed in a few bytes as it is read and
// made into its record (NodeValue's) only when it is used: a render of
// every node's line walks a cluster of ten thousand nodes holding one
// node's values at a time, where holding them all would take megabytes.
class NodeList final : public text::ItemSource {
 public:
  NodeList();
  ~NodeList() override;
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;

  void Add(const NodeInfo& node);
  size_t size() const override { return starts_.size(); }
  // NodeValue of node i.
  text::Value Item(size_t i) const override;
  std::string_view Hostname(size_t i) const;
  // Orders the nodes by `less` on their host names; nodes of equal names
  // keep the order they were added in.
  void SortByHostname(const std::function<bool(std::string_view, std::string_view)>& less);

 private:
  std::vector<const char*> starts_;  // each node's packed bytes
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* room_ = nullptr;  // the free end of the last chunk
  char* room_end_ = nullptr;
};

// The cluster with the nodes of `nodes` as its list of nodes in place of
// cluster.Nodes: a list whose records are made as a text uses them.
text::Value ClusterValue(const ClusterInfo& cluster, std::shared_ptr<const NodeList> nodes);

// The record with `value` as its field `name` (one it has) instead of the
// value it holds: a node of the inventory with a flag given over it.
text::Value WithField(const text::Value& record, std::string_view name, text::Value value);

// The context with `item` added as .Item: what a step repeated over a
// list (its `foreach`) is rendered against.
text::Value WithItem(const text::Value& context, text::Value item);

}  // namespace talvex::templating
