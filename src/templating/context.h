// The records a template is rendered for, and the one description of how
// template texts see them. Each record lists its fields once more beside
// their declarations, with the names texts address and the type name the
// engine's messages show ("can't evaluate field Hostnme in type
// templating.NodeInfo"); the conversion into template values is derived
// from that list, so a new field is declared and listed here and nowhere
// else.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "templating/text/value.h"

namespace talvex::templating {

// One field of record R: the name texts use and the member it reads.
template <typename R, typename T>
struct FieldDescription {
  std::string_view name;
  T R::*member;
};

template <typename R, typename... T>
struct RecordDescription {
  std::string_view type_name;
  std::tuple<FieldDescription<R, T>...> fields;
};

template <typename R, typename T>
constexpr FieldDescription<R, T> Field(std::string_view name, T R::*member) {
  return {name, member};
}

// A record's fields in the order that printing the record shows them. A
// field may be a text, a whole number, a truth value, a list of any of
// these, a map from texts to texts, or another described record.
template <typename R, typename... T>
constexpr RecordDescription<R, T...> Describe(std::string_view type_name, FieldDescription<R, T>... fields) {
  return {type_name, {fields...}};
}

struct NodeInfo {
  std::string Hostname;
  std::string OldHostname;
  std::string Domain;
  std::string IP;

  static constexpr auto Description() {
    return Describe<NodeInfo>("templating.NodeInfo",
                              Field("Hostname", &NodeInfo::Hostname),
                              Field("OldHostname", &NodeInfo::OldHostname),
                              Field("Domain", &NodeInfo::Domain),
                              Field("IP", &NodeInfo::IP));
  }
};

struct ClusterInfo {
  std::string Name;
  std::string Domain;
  std::string AdminEmail;
  std::string TimeZone;

  static constexpr auto Description() {
    return Describe<ClusterInfo>("templating.ClusterInfo",
                                 Field("Name", &ClusterInfo::Name),
                                 Field("Domain", &ClusterInfo::Domain),
                                 Field("AdminEmail", &ClusterInfo::AdminEmail),
                                 Field("TimeZone", &ClusterInfo::TimeZone));
  }
};

// What template texts address: .Node.Hostname, .Cluster.Domain and so on.
struct Context {
  NodeInfo Node;
  ClusterInfo Cluster;

  static constexpr auto Description() {
    return Describe<Context>("templating.Context",
                             Field("Node", &Context::Node),
                             Field("Cluster", &Context::Cluster));
  }
};

// The context as the dot of a template text: a record per described
// record, named and ordered as described.
text::Value ContextValue(const Context& ctx);

}  // namespace talvex::templating
