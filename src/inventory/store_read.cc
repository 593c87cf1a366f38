// Reading nodes: the list of one line per node, and whole records. Each
// table is read with one statement however many nodes there are, and the
// rows are put together here, so that reading 100,000 nodes costs a few
// scans and no query per node.
#include <algorithm>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/transaction.h"
#include "inventory/natural_order.h"
#include "inventory/store.h"
#include "inventory/store_internal.h"

namespace talvex::inventory {

namespace {

using detail::prepare;
using detail::StatementPtr;
using detail::step;

// `rank` is a word of SQL on other engines: quoted, it is a column on all.
constexpr std::string_view kNodeColumns =
    "n.id, n.name, n.cpus, n.rack, n.`rank`, n.arch, n.os, n.runaction, n.installaction";

// The columns of kNodeColumns after the id.
Node nodeOf(const db::Statement& st) {
  Node n;
  n.name = st.ColumnText(1);
  n.cpus = st.ColumnInt64(2);
  n.rack = st.ColumnInt64(3);
  n.rank = st.ColumnInt64(4);
  n.arch = st.ColumnOptionalText(5);
  n.os = st.ColumnOptionalText(6);
  n.runaction = st.ColumnOptionalText(7);
  n.installaction = st.ColumnOptionalText(8);
  return n;
}

// The order of the list: natural order of names, then ids. The ids are
// put in the same order.
template <typename T>
void sortByName(std::vector<T>& items, std::vector<std::int64_t>& ids,
                const std::function<const std::string&(const T&)>& name) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = NaturalCompare(name(items[a]), name(items[b]));
    if (c != 0) return c < 0;
    if (name(items[a]) != name(items[b])) return name(items[a]) < name(items[b]);
    return ids[a] < ids[b];
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  std::vector<std::int64_t> sortedIds;
  sortedIds.reserve(ids.size());
  for (size_t i : order) {
    sorted.push_back(std::move(items[i]));
    sortedIds.push_back(ids[i]);
  }
  items = std::move(sorted);
  ids = std::move(sortedIds);
}

// A table that belongs to a node: its columns after node_id, and how a row
// of them joins the record.
struct ChildTable {
  std::string_view select;  // "SELECT node_id, … FROM t"
  void (*add)(NodeRecord& rec, const db::Statement& st);
};

const ChildTable kChildren[] = {
    {"SELECT node_id, alias FROM aliases",
     [](NodeRecord& r, const db::Statement& st) { r.aliases.push_back(st.ColumnText(1)); }},
    {"SELECT node_id, attr, value, shadow FROM attributes",
     [](NodeRecord& r, const db::Statement& st) {
       r.attributes.push_back({st.ColumnText(1), st.ColumnOptionalText(2), st.ColumnOptionalText(3)});
     }},
    {"SELECT node_id, action, kernel, initrd, cmdline FROM bootactions",
     [](NodeRecord& r, const db::Statement& st) {
       r.boot_action = BootAction{st.ColumnOptionalText(1), st.ColumnOptionalText(2),
                                  st.ColumnOptionalText(3), st.ColumnOptionalText(4)};
     }},
    {"SELECT node_id, name, version, lang, os_release FROM distributions",
     [](NodeRecord& r, const db::Statement& st) {
       r.distributions.push_back({st.ColumnText(1), st.ColumnOptionalText(2), st.ColumnOptionalText(3),
                                  st.ColumnOptionalText(4)});
     }},
    {"SELECT node_id, rulename, rulesrc, insubnet, outsubnet, service, protocol, action, chain,"
     " flags, comment FROM firewalls",
     [](NodeRecord& r, const db::Statement& st) {
       r.firewall_rules.push_back({st.ColumnText(1), st.ColumnText(2), st.ColumnOptionalInt64(3),
                                   st.ColumnOptionalInt64(4), st.ColumnOptionalText(5),
                                   st.ColumnOptionalText(6), st.ColumnOptionalText(7),
                                   st.ColumnOptionalText(8), st.ColumnOptionalText(9),
                                   st.ColumnOptionalText(10)});
     }},
    {"SELECT w.node_id, w.device, w.ip, w.mac, s.name, s.dnszone, w.name, w.module, w.vlanid,"
     " w.options, w.channel, w.disable_kvm FROM networks w LEFT JOIN subnets s ON s.id = w.subnet_id",
     [](NodeRecord& r, const db::Statement& st) {
       Interface i;
       i.device = st.ColumnOptionalText(1);
       i.ip = st.ColumnOptionalText(2);
       i.mac = st.ColumnOptionalText(3);
       i.subnet = st.ColumnOptionalText(4);
       i.zone = st.ColumnOptionalText(5);
       i.name = st.ColumnOptionalText(6);
       i.module = st.ColumnOptionalText(7);
       i.vlan = st.ColumnOptionalInt64(8);
       i.options = st.ColumnOptionalText(9);
       i.channel = st.ColumnOptionalText(10);
       i.disable_kvm = st.ColumnInt64(11) != 0;
       r.interfaces.push_back(std::move(i));
     }},
    {"SELECT node_id, device, formatflags, fstype, mountpoint, partitionflags, partitionid,"
     " partitionsize, sectorstart FROM partitions",
     [](NodeRecord& r, const db::Statement& st) {
       r.partitions.push_back({st.ColumnText(1), st.ColumnText(2), st.ColumnText(3), st.ColumnText(4),
                               st.ColumnText(5), st.ColumnText(6), st.ColumnText(7), st.ColumnText(8)});
     }},
    {"SELECT node_id, publickey, description FROM publickeys",
     [](NodeRecord& r, const db::Statement& st) {
       r.public_keys.push_back({st.ColumnText(1), st.ColumnOptionalText(2)});
     }},
};

// The first column named in a child table's select: "node_id" or "w.node_id".
std::string nodeIdColumn(std::string_view select) {
  const size_t start = select.find(' ') + 1;
  return std::string(select.substr(start, select.find(',') - start));
}

// Fills the records' child rows: of one node (`one` set) or of all whose ids
// `index` knows. Rows come in id order, the order they were stored in.
Error loadChildren(db::Connection& conn, std::vector<NodeRecord>& records,
                   const std::unordered_map<std::int64_t, size_t>& index, std::optional<std::int64_t> one) {
  for (const ChildTable& t : kChildren) {
    const std::string id = nodeIdColumn(t.select);
    std::string sql(t.select);
    sql += one ? " WHERE " + id + " = ?1" : " WHERE " + id + " IS NOT NULL";
    sql += " ORDER BY " + id.substr(0, id.size() - 7) + "id";
    Result<StatementPtr> st = prepare(conn, sql);
    if (!st) return st.error();
    if (one) (void)(*st)->Bind(1, *one);
    for (;;) {
      Result<bool> row = step(**st);
      if (!row) return row.error();
      if (!*row) break;
      auto it = index.find((*st)->ColumnInt64(0));
      if (it != index.end()) t.add(records[it->second], **st);
    }
  }
  return {};
}

Error missingNode(std::string_view name) { return Errorf("节点不存在: {}", name); }

}  // namespace

Result<std::vector<NodeSummary>> Store::ListNodes() { return listNodes(nullptr); }

Result<std::vector<NodeSummary>> Store::ListNodes(std::span<const std::string> names) {
  return listNodes(&names);
}

Result<std::vector<NodeSummary>> Store::listNodes(const std::span<const std::string>* names) {
  // The first interface by a lookup in networks' node index per node: one
  // statement, no query per node.
  Result<StatementPtr> st = prepare(conn_,
      "SELECT " + std::string(kNodeColumns) + ", w.ip, w.mac, w.device, s.name, s.dnszone"
      " FROM nodes n"
      " LEFT JOIN networks w ON w.id = (SELECT min(f.id) FROM networks f WHERE f.node_id = n.id)"
      " LEFT JOIN subnets s ON s.id = w.subnet_id");
  if (!st) return st.error();
  std::unordered_set<std::string_view> wanted;
  if (names) wanted.insert(names->begin(), names->end());

  std::vector<NodeSummary> out;
  std::vector<std::int64_t> ids;
  db::Statement& s = **st;
  for (;;) {
    Result<bool> row = step(s);
    if (!row) return row.error();
    if (!*row) break;
    NodeSummary sum;
    sum.node = nodeOf(s);
    if (names && !wanted.contains(sum.node.name)) continue;
    sum.ip = s.ColumnOptionalText(9);
    sum.mac = s.ColumnOptionalText(10);
    sum.device = s.ColumnOptionalText(11);
    sum.subnet = s.ColumnOptionalText(12);
    sum.zone = s.ColumnOptionalText(13);
    ids.push_back(s.ColumnInt64(0));
    out.push_back(std::move(sum));
  }
  sortByName<NodeSummary>(out, ids, [](const NodeSummary& n) -> const std::string& { return n.node.name; });
  return out;
}

Result<std::vector<std::string>> Store::NodeNames() {
  Result<StatementPtr> st = prepare(conn_, "SELECT name FROM nodes");
  if (!st) return st.error();
  std::vector<std::string> out;
  for (;;) {
    Result<bool> row = step(**st);
    if (!row) return row.error();
    if (!*row) break;
    out.push_back((*st)->ColumnText(0));
  }
  std::sort(out.begin(), out.end(), NaturalLess());
  return out;
}

Result<NodeRecord> Store::GetNode(std::string_view name) {
  // One snapshot for the node and its rows.
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kDeferred)) return detail::readFailure(e);
  Result<StatementPtr> st = prepare(conn_,
      "SELECT " + std::string(kNodeColumns) + " FROM nodes n WHERE n.name = ?1 ORDER BY n.id");
  if (!st) return st.error();
  (void)(*st)->Bind(1, name);
  Result<bool> row = step(**st);
  if (!row) return row.error();
  if (!*row) return missingNode(name);
  std::vector<NodeRecord> records(1);
  records[0].node = nodeOf(**st);
  const std::int64_t id = (*st)->ColumnInt64(0);
  if (Error e = loadChildren(conn_, records, {{id, 0}}, id)) return e;
  return std::move(records[0]);
}

Result<std::vector<NodeRecord>> Store::ExportNodes() { return exportNodes(nullptr); }

Result<std::vector<NodeRecord>> Store::ExportNodes(std::span<const std::string> names) {
  return exportNodes(&names);
}

Result<std::vector<NodeRecord>> Store::exportNodes(const std::span<const std::string>* names) {
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kDeferred)) return detail::readFailure(e);
  Result<StatementPtr> st = prepare(conn_, "SELECT " + std::string(kNodeColumns) + " FROM nodes n");
  if (!st) return st.error();
  std::unordered_set<std::string_view> wanted;
  if (names) wanted.insert(names->begin(), names->end());

  std::vector<NodeRecord> records;
  std::vector<std::int64_t> ids;
  std::unordered_set<std::string> seen;
  for (;;) {
    Result<bool> row = step(**st);
    if (!row) return row.error();
    if (!*row) break;
    NodeRecord rec;
    rec.node = nodeOf(**st);
    if (names && !wanted.contains(rec.node.name)) continue;
    if (names) seen.insert(rec.node.name);
    ids.push_back((*st)->ColumnInt64(0));
    records.push_back(std::move(rec));
  }
  if (names) {
    for (const std::string& n : *names) {
      if (!seen.contains(n)) return missingNode(n);
    }
  }
  sortByName<NodeRecord>(records, ids, [](const NodeRecord& r) -> const std::string& { return r.node.name; });
  std::unordered_map<std::int64_t, size_t> index;
  index.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) index.emplace(ids[i], i);
  if (Error e = loadChildren(conn_, records, index, std::nullopt)) return e;
  return records;
}

}  // namespace talvex::inventory
