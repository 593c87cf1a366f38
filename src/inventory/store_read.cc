// Reading nodes: the list of one line per node, and whole records. Each
// table is read with one statement however many nodes there are, and the
// rows are put together here, so that reading 100,000 nodes costs a few
// scans and no query per node.
#include <algorithm>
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
// put in the same order. The rows come from the database in byte order of
// names, which is already natural order for names of one width (cn00001 …),
// so the check alone is often all that is needed.
template <typename T, typename NameOf>
void sortByName(std::vector<T>& items, std::vector<std::int64_t>& ids, NameOf name) {
  auto before = [&](size_t a, size_t b) {
    const std::string& na = name(items[a]);
    const std::string& nb = name(items[b]);
    const int c = NaturalCompare(na, nb);
    if (c != 0) return c < 0;
    if (na != nb) return na < nb;
    return ids[a] < ids[b];
  };
  bool sorted = true;
  for (size_t i = 1; i < items.size() && sorted; ++i) sorted = before(i - 1, i);
  if (sorted) return;

  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), before);
  std::vector<T> out;
  out.reserve(items.size());
  std::vector<std::int64_t> outIds;
  outIds.reserve(ids.size());
  for (size_t i : order) {
    out.push_back(std::move(items[i]));
    outIds.push_back(ids[i]);
  }
  items = std::move(out);
  ids = std::move(outIds);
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
       Interface& i = r.interfaces.emplace_back();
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

// The subnets by id, read once before a walk: each interface row then
// finds its subnet's name and zone here rather than by a join.
using SubnetNames = std::unordered_map<std::int64_t, std::pair<std::string, std::string>>;

// The tables of WalkNodeRows, with the columns a render reads, and how a
// row of each reaches the walker.
struct WalkedTable {
  std::string_view select;  // "SELECT node_id, … FROM t"
  void (*hand)(RowWalker& w, const db::Statement& st, const SubnetNames& subnets);
};

std::string_view textAt(const db::Statement& st, int column) { return st.ColumnTextView(column).value_or(""); }

const WalkedTable kWalked[] = {
    {"SELECT node_id, alias FROM aliases",
     [](RowWalker& w, const db::Statement& st, const SubnetNames&) { w.Alias(textAt(st, 1)); }},
    {"SELECT node_id, attr, value FROM attributes",
     [](RowWalker& w, const db::Statement& st, const SubnetNames&) {
       w.Attribute(textAt(st, 1), st.ColumnTextView(2));
     }},
    {"SELECT node_id, action, kernel, initrd, cmdline FROM bootactions",
     [](RowWalker& w, const db::Statement& st, const SubnetNames&) {
       w.BootAction(st.ColumnTextView(1), st.ColumnTextView(2), st.ColumnTextView(3), st.ColumnTextView(4));
     }},
    {"SELECT node_id, device, ip, mac, subnet_id, name, vlanid FROM networks",
     [](RowWalker& w, const db::Statement& st, const SubnetNames& subnets) {
       RowWalker::InterfaceRow i;
       i.device = st.ColumnTextView(1);
       i.ip = st.ColumnTextView(2);
       i.mac = st.ColumnTextView(3);
       // An id that names no subnet (or none) leaves both out, as a join would.
       if (!st.IsNull(4)) {
         auto s = subnets.find(st.ColumnInt64(4));
         if (s != subnets.end()) {
           i.subnet = s->second.first;
           i.zone = s->second.second;
         }
       }
       i.name = st.ColumnTextView(5);
       i.vlan = st.ColumnOptionalInt64(6);
       w.Interface(i);
     }},
    {"SELECT node_id, publickey FROM publickeys",
     [](RowWalker& w, const db::Statement& st, const SubnetNames&) { w.PublicKey(textAt(st, 1)); }},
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

// The list: every node with its first interface, found by a lookup in
// networks' node index per node, in one statement.
Result<StatementPtr> prepareList(db::Connection& conn) {
  return prepare(conn,
      "SELECT " + std::string(kNodeColumns) + ", w.ip, w.mac, w.device, s.name, s.dnszone"
      " FROM nodes n"
      " LEFT JOIN networks w ON w.id = (SELECT min(f.id) FROM networks f WHERE f.node_id = n.id)"
      " LEFT JOIN subnets s ON s.id = w.subnet_id ORDER BY n.name, n.id");
}

NodeSummary summaryOf(const db::Statement& s) {
  NodeSummary sum;
  sum.node = nodeOf(s);
  sum.ip = s.ColumnOptionalText(9);
  sum.mac = s.ColumnOptionalText(10);
  sum.device = s.ColumnOptionalText(11);
  sum.subnet = s.ColumnOptionalText(12);
  sum.zone = s.ColumnOptionalText(13);
  return sum;
}

Result<std::int64_t> countNodes(db::Connection& conn) {
  Result<StatementPtr> st = prepare(conn, "SELECT count(*) FROM nodes");
  if (!st) return st.error();
  Result<bool> row = step(**st);
  if (!row) return row.error();
  return (*st)->ColumnInt64(0);
}

Error missingNode(std::string_view name) { return Errorf("节点不存在: {}", name); }

}  // namespace

Result<std::vector<NodeSummary>> Store::ListNodes() { return listNodes(nullptr); }

Result<std::vector<NodeSummary>> Store::ListNodes(std::span<const std::string> names) {
  return listNodes(&names);
}

Result<std::vector<NodeSummary>> Store::listNodes(const std::span<const std::string>* names) {
  Result<StatementPtr> st = prepareList(conn_);
  if (!st) return st.error();
  std::unordered_set<std::string_view> wanted;
  if (names) wanted.insert(names->begin(), names->end());

  std::vector<NodeSummary> out;
  std::vector<std::int64_t> ids;
  // Room for every row up front: growing a vector of 100,000 records step
  // by step costs more than reading them.
  if (!names) {
    Result<std::int64_t> n = countNodes(conn_);
    if (!n) return n.error();
    out.reserve(static_cast<size_t>(*n));
    ids.reserve(static_cast<size_t>(*n));
  }
  db::Statement& s = **st;
  for (;;) {
    Result<bool> row = step(s);
    if (!row) return row.error();
    if (!*row) break;
    NodeSummary sum = summaryOf(s);
    if (names && !wanted.contains(sum.node.name)) continue;
    ids.push_back(s.ColumnInt64(0));
    out.push_back(std::move(sum));
  }
  sortByName(out, ids, [](const NodeSummary& n) -> const std::string& { return n.node.name; });
  return out;
}

Error Store::ForEachNode(const std::function<Error(const NodeSummary&)>& fn) {
  // Both passes see one snapshot.
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kDeferred)) return detail::readFailure(e);

  // The names alone first (the name index covers them): when their stored
  // order is the natural one, the rows can go out as they are read.
  Result<StatementPtr> names = prepare(conn_, "SELECT n.id, n.name FROM nodes n ORDER BY n.name, n.id");
  if (!names) return names.error();
  bool natural = true;
  std::string last;
  for (bool first = true;; first = false) {
    Result<bool> row = step(**names);
    if (!row) return row.error();
    if (!*row) break;
    std::string name = (*names)->ColumnText(1);
    if (!first && NaturalCompare(last, name) > 0) {
      natural = false;
      break;
    }
    last = std::move(name);
  }

  if (!natural) {
    Result<std::vector<NodeSummary>> all = listNodes(nullptr);
    if (!all) return all.error();
    for (const NodeSummary& n : *all) {
      if (Error e = fn(n)) return e;
    }
    return {};
  }
  Result<StatementPtr> st = prepareList(conn_);
  if (!st) return st.error();
  for (;;) {
    Result<bool> row = step(**st);
    if (!row) return row.error();
    if (!*row) break;
    if (Error e = fn(summaryOf(**st))) return e;
  }
  return {};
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

Error Store::WalkNodeRows(RowWalker& walker) {
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kDeferred)) return detail::readFailure(e);
  SubnetNames subnets;
  {
    Result<StatementPtr> st = prepare(conn_, "SELECT id, name, dnszone FROM subnets");
    if (!st) return st.error();
    for (;;) {
      Result<bool> row = step(**st);
      if (!row) return row.error();
      if (!*row) break;
      subnets.try_emplace((*st)->ColumnInt64(0), (*st)->ColumnText(1), (*st)->ColumnText(2));
    }
  }
  Result<StatementPtr> nodes =
      prepare(conn_, "SELECT n.id, n.name, n.cpus, n.rack, n.`rank`, n.arch, n.os FROM nodes n ORDER BY n.id");
  if (!nodes) return nodes.error();
  // Every walked table in node order, each a cursor on its next row: a
  // node's rows are those at the cursors that carry its id.
  struct Cursor {
    const WalkedTable* table;
    StatementPtr st;
    bool row = false;
    std::int64_t node = 0;  // the row's node, read once a row

    Error next() {
      Result<bool> r = step(*st);
      if (!r) return r.error();
      row = *r;
      if (row) node = st->ColumnInt64(0);
      return {};
    }
  };
  std::vector<Cursor> cursors;
  cursors.reserve(std::size(kWalked));
  for (const WalkedTable& t : kWalked) {
    const std::string id = nodeIdColumn(t.select);
    Result<StatementPtr> st = prepare(conn_, std::string(t.select) + " WHERE " + id + " IS NOT NULL ORDER BY " +
                                                 id + ", " + id.substr(0, id.size() - 7) + "id");
    if (!st) return st.error();
    Cursor& c = cursors.emplace_back(Cursor{&t, std::move(*st)});
    if (Error e = c.next()) return e;
  }
  for (;;) {
    Result<bool> row = step(**nodes);
    if (!row) return row.error();
    if (!*row) break;
    const db::Statement& n = **nodes;
    RowWalker::NodeRow node;
    node.id = n.ColumnInt64(0);
    node.name = n.ColumnTextView(1).value_or("");
    node.cpus = n.ColumnInt64(2);
    node.rack = n.ColumnInt64(3);
    node.rank = n.ColumnInt64(4);
    node.arch = n.ColumnTextView(5);
    node.os = n.ColumnTextView(6);
    walker.Node(node);
    for (Cursor& c : cursors) {
      // Rows of ids that name no node are passed over, as ExportNodes does.
      while (c.row && c.node <= node.id) {
        if (c.node == node.id) c.table->hand(walker, *c.st, subnets);
        if (Error e = c.next()) return e;
      }
    }
    if (Error e = walker.EndNode()) return e;
  }
  return {};
}

Result<std::vector<NodeRecord>> Store::ExportNodes() { return exportNodes(nullptr); }

Result<std::vector<NodeRecord>> Store::ExportNodes(std::span<const std::string> names) {
  return exportNodes(&names);
}

Result<std::vector<NodeRecord>> Store::exportNodes(const std::span<const std::string>* names) {
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kDeferred)) return detail::readFailure(e);
  Result<StatementPtr> st = prepare(conn_, "SELECT " + std::string(kNodeColumns) + " FROM nodes n ORDER BY n.name, n.id");
  if (!st) return st.error();
  std::unordered_set<std::string_view> wanted;
  if (names) wanted.insert(names->begin(), names->end());

  std::vector<NodeRecord> records;
  std::vector<std::int64_t> ids;
  std::unordered_set<std::string> seen;
  if (!names) {
    Result<std::int64_t> n = countNodes(conn_);
    if (!n) return n.error();
    records.reserve(static_cast<size_t>(*n));
    ids.reserve(static_cast<size_t>(*n));
  }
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
  sortByName(records, ids, [](const NodeRecord& r) -> const std::string& { return r.node.name; });
  std::unordered_map<std::int64_t, size_t> index;
  index.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) index.emplace(ids[i], i);
  if (Error e = loadChildren(conn_, records, index, std::nullopt)) return e;
  return records;
}

}  // namespace talvex::inventory
