// Changing fields of existing nodes. Everything is read and checked first
// and the writes are collected on the way, so that a preview reports
// exactly what the same call with `apply` would do, without taking the
// write lock or writing anything.
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "db/transaction.h"
#include "inventory/store.h"
#include "inventory/store_internal.h"

namespace talvex::inventory {

namespace {

using detail::prepare;
using detail::StatementPtr;
using detail::step;

using Op = std::function<Error()>;

// Absent stays absent, while zero is a value of its own: a node going from 0 to 32 cpus is
// reported as "0" to "32", not as nothing to "32".
OptText intText(const OptInt& v) { return v ? OptText(std::to_string(*v)) : std::nullopt; }

// An empty text clears a column that accepts NULL.
OptText cleared(const std::string& v) { return v.empty() ? OptText() : OptText(v); }

// The interface row with the lowest id on a node, which is the one the device, ip, mac and subnet
// edits apply to. The id is kept beside the fields because the later UPDATE addresses the row by
// it.
struct FirstInterface {
  std::int64_t id = 0;
  Interface in;
};

// The statements of one SetNodes call, each prepared once.
class Reader {
 public:
  explicit Reader(db::Connection& conn) : conn_(conn) {}

  // Prepares the slot on first use and resets it on every call, so the caller gets a statement
  // ready for binding. The SQL text counts on that first call alone, so a slot must be given the
  // same query each time. The pointer belongs to the Reader, and a second Get on the same slot
  // ends the reading of its earlier rows.
  Result<db::Statement*> Get(StatementPtr& st, std::string_view sql) {
    if (!st) {
      Result<StatementPtr> p = prepare(conn_, sql);
      if (!p) return p.error();
      st = std::move(*p);
    }
    st->Reset();
    return st.get();
  }

  // Borrowed, so the connection has to outlive the Reader and the statements prepared on it.
  db::Connection& conn_;
  StatementPtr node, iface, aliases, attrs, boot, keys;
};

}  // namespace

// Whatever setNodes collects (targets, claims, changes, operations) is local to one run, so a
// repeated run starts again from what the database then holds.
Result<std::vector<FieldChange>> Store::SetNodes(std::span<const NodeEdit> edits, bool apply) {
  return detail::Retrying([&] { return setNodes(edits, apply); });
}

// Works in three stages: read the edited nodes and release their addresses, compute changes and
// queue operations edit by edit, then run the queue and commit. An error in the first two stages
// returns before any row has been written. Anything new that can be refused belongs in those
// stages too, otherwise the preview would miss it.
Result<std::vector<FieldChange>> Store::setNodes(std::span<const NodeEdit> edits, bool apply) {
  db::Transaction tx(conn_);
  // With apply the write lock is asked for before the first read. On SQLite no other writer can
  // then slip in between the checks below and the writes that rely on them.
  const db::TransactionMode mode = apply ? db::TransactionMode::kImmediate : db::TransactionMode::kDeferred;
  if (db::DBError e = tx.Begin(mode)) {
    return apply ? detail::writeFailure(e) : detail::readFailure(e);
  }
  Reader rd(conn_);

  // First the nodes and the interfaces the edits give new addresses, so
  // that those addresses count as free for the whole batch.
  struct Target {
    std::int64_t id = 0;
    Node node;
    // Empty both when the node has no interface row and when the edit touches no interface field.
    // The second pass looks at it only in the case where an interface field is given.
    std::optional<FirstInterface> iface;
  };
  // Runs parallel to edits: targets[i] holds the stored state that edits[i] starts from.
  std::vector<Target> targets(edits.size());
  std::unordered_set<std::string_view> names;
  detail::SubnetCache subnets(conn_);
  detail::AddressClaims claims(subnets);
  for (size_t i = 0; i < edits.size(); ++i) {
    const NodeEdit& ed = edits[i];
    // Both edits of one node would start from the same stored values, and the second UPDATE would
    // put back columns the first had changed. A repeated name is therefore refused, not merged.
    // The set holds views into edits, which outlives it.
    if (!names.insert(ed.name).second) return Errorf("节点名重复: {}", ed.name);
    Result<db::Statement*> st = rd.Get(rd.node,
        "SELECT n.id, n.name, n.cpus, n.rack, n.`rank`, n.arch, n.os, n.runaction, n.installaction"
        " FROM nodes n WHERE n.name = ?1 ORDER BY n.id LIMIT 1");
    if (!st) return st.error();
    db::Statement& s = **st;
    (void)s.Bind(1, ed.name);
    Result<bool> row = step(s);
    if (!row) return row.error();
    if (!*row) return Errorf("节点不存在: {}", ed.name);
    Target& t = targets[i];
    t.id = s.ColumnInt64(0);
    t.node = {s.ColumnText(1), s.ColumnInt64(2), s.ColumnInt64(3), s.ColumnInt64(4),
              s.ColumnOptionalText(5), s.ColumnOptionalText(6), s.ColumnOptionalText(7),
              s.ColumnOptionalText(8)};

    // An edit such as cpus alone leaves the interface unread and its address unreleased, so that
    // address still counts as taken for the other edits. This has to remain the last section of
    // the loop body, since the continue skips all that follows.
    if (!(ed.device || ed.ip || ed.mac || ed.subnet)) continue;
    // The LEFT JOIN keeps an interface that is on no subnet; its subnet name and zone then read as
    // NULL.
    Result<db::Statement*> fi = rd.Get(rd.iface,
        "SELECT w.id, w.device, w.ip, w.mac, s.name, s.dnszone FROM networks w"
        " LEFT JOIN subnets s ON s.id = w.subnet_id WHERE w.node_id = ?1 ORDER BY w.id LIMIT 1");
    if (!fi) return fi.error();
    (void)(*fi)->Bind(1, t.id);
    Result<bool> has = step(**fi);
    if (!has) return has.error();
    if (*has) {
      FirstInterface f;
      f.id = (*fi)->ColumnInt64(0);
      f.in.device = (*fi)->ColumnOptionalText(1);
      f.in.ip = (*fi)->ColumnOptionalText(2);
      f.in.mac = (*fi)->ColumnOptionalText(3);
      f.in.subnet = (*fi)->ColumnOptionalText(4);
      f.in.zone = (*fi)->ColumnOptionalText(5);
      claims.Release(f.id);
      t.iface = std::move(f);
    }
  }

  std::vector<FieldChange> changes;
  // Run in the order queued, which matters where one operation builds on another, such as dropping
  // an attribute before inserting its new value. They run after the loop below has ended, so they
  // capture its locals by value.
  std::vector<Op> ops;
  // Interface rows whose addresses change: freed before any is given out.
  std::vector<std::int64_t> released;
  // A deque, because push_back leaves references to its elements valid. A vector would move them
  // when it grows, and the operations queued earlier would read the device through a dangling
  // pointer.
  std::deque<Interface> finals;  // what the interface ops point at
  detail::RowWriter writer(conn_);

  for (size_t i = 0; i < edits.size(); ++i) {
    const NodeEdit& ed = edits[i];
    Target& t = targets[i];
    const std::int64_t id = t.id;
    // Reports real differences alone, so setting a field to the value it already has leaves no
    // entry. It refers to this iteration's edit and must not be captured by a queued operation.
    auto change = [&](std::string field, const OptText& from, const OptText& to) {
      if (from != to) changes.push_back({ed.name, std::move(field), from, to});
    };

    // --- the node's own columns
    Node n = t.node;
    if (ed.cpus) n.cpus = *ed.cpus;
    if (ed.rack) n.rack = *ed.rack;
    if (ed.rank) n.rank = *ed.rank;
    if (ed.arch) n.arch = cleared(*ed.arch);
    if (ed.os) n.os = cleared(*ed.os);
    if (ed.runaction) n.runaction = cleared(*ed.runaction);
    if (ed.installaction) n.installaction = cleared(*ed.installaction);
    change("cpus", intText(t.node.cpus), intText(n.cpus));
    change("rack", intText(t.node.rack), intText(n.rack));
    change("rank", intText(t.node.rank), intText(n.rank));
    change("arch", t.node.arch, n.arch);
    change("os", t.node.os, n.os);
    change("runaction", t.node.runaction, n.runaction);
    change("installaction", t.node.installaction, n.installaction);
    // One UPDATE writes all seven columns, the unedited ones with the values read in this same
    // transaction. A node whose edit changes none of them gets no statement.
    if (n != t.node) {
      ops.push_back([this, id, n]() -> Error {
        Result<StatementPtr> st = prepare(conn_,
            "UPDATE nodes SET cpus = ?1, rack = ?2, `rank` = ?3, arch = ?4, os = ?5, runaction = ?6,"
            " installaction = ?7 WHERE id = ?8",
            detail::writeFailure);
        if (!st) return st.error();
        db::Statement& s = **st;
        (void)s.Bind(1, n.cpus);
        (void)s.Bind(2, n.rack);
        (void)s.Bind(3, n.rank);
        (void)s.Bind(4, n.arch);
        (void)s.Bind(5, n.os);
        (void)s.Bind(6, n.runaction);
        (void)s.Bind(7, n.installaction);
        (void)s.Bind(8, id);
        return detail::exec(s);
      });
    }

    // --- the first interface
    if (ed.device || ed.ip || ed.mac || ed.subnet) {
      // A node without an interface starts from an empty one, so each field given is reported as
      // new.
      const Interface old = t.iface ? t.iface->in : Interface();
      Interface f = old;
      if (ed.device) f.device = cleared(*ed.device);
      if (ed.ip) f.ip = cleared(*ed.ip);
      if (ed.mac) f.mac = cleared(*ed.mac);
      if (ed.subnet) {
        f.subnet = cleared(*ed.subnet);
        // The zone goes with the subnet and is replaced along with it. Keeping the old one would
        // look for the new subnet in the zone of the former; without a zone in the edit the subnet
        // is looked up by name alone.
        f.zone = f.subnet ? ed.zone : std::nullopt;
      }
      // Stored before the claim, since the checked result refers back to this interface and the
      // queued operation reads the device from it.
      finals.push_back(f);
      Result<detail::CheckedInterface> c = claims.Claim(finals.back(), ed.name);
      if (!c) return c.error();
      change("device", old.device, f.device);
      // Compared and reported in the checked form, not as typed: 52:54:00:00:00:AA comes out
      // ending in aa, so giving a stored MAC in another spelling is no change.
      change("ip", old.ip, c->ip);
      change("mac", old.mac, c->mac);
      change("subnet", old.subnet, f.subnet);
      // A different zone given with the edit also counts, although no change entry names it: the
      // same subnet name in another zone is another subnet row.
      const bool differs = old.device != f.device || old.ip != c->ip || old.mac != c->mac ||
                           old.subnet != f.subnet || (ed.zone && old.zone != ed.zone);
      if (!t.iface) {
        ops.push_back([&writer, id, c = *c]() { return writer.InsertInterface(id, c); });
      } else if (differs) {
        const std::int64_t row = t.iface->id;
        // A row that changes its device or subnet alone keeps its addresses and need not be
        // cleared first.
        if (old.ip != c->ip || old.mac != c->mac) released.push_back(row);
        // Touches four columns, so the name, module, VLAN and other settings of the interface stay
        // as they are.
        ops.push_back([this, row, c = *c]() -> Error {
          Result<StatementPtr> st = prepare(conn_,
              "UPDATE networks SET subnet_id = ?1, ip = ?2, mac = ?3, device = ?4 WHERE id = ?5",
              detail::writeFailure);
          if (!st) return st.error();
          db::Statement& s = **st;
          (void)s.Bind(1, c.subnet_id);
          (void)s.Bind(2, c.ip);
          (void)s.Bind(3, c.mac);
          (void)s.Bind(4, c.in->device);
          (void)s.Bind(5, row);
          return detail::execInterface(s, c);
        });
      }
    }

    // --- aliases
    if (!ed.add_aliases.empty() || !ed.del_aliases.empty()) {
      Result<db::Statement*> st = rd.Get(rd.aliases, "SELECT alias FROM aliases WHERE node_id = ?1");
      if (!st) return st.error();
      (void)(*st)->Bind(1, id);
      // Kept in step with the queued operations, so it shows the aliases as they will be at that
      // point. An alias that is both added and deleted in one edit is inserted and then removed
      // again.
      std::unordered_set<std::string> have;
      for (;;) {
        Result<bool> row = step(**st);
        if (!row) return row.error();
        if (!*row) break;
        have.insert((*st)->ColumnText(0));
      }
      for (const std::string& a : ed.add_aliases) {
        if (a.empty()) return Errorf("别名为空 (节点 {})", ed.name);
        // Adding an alias the node has, or naming it twice in the edit, does nothing. With the
        // matching skip for deletions this lets the same edit be applied again.
        if (!have.insert(a).second) continue;
        change("aliases", std::nullopt, a);
        ops.push_back([&writer, id, a]() { return writer.InsertAlias(id, a); });
      }
      for (const std::string& a : ed.del_aliases) {
        if (have.erase(a) == 0) continue;
        change("aliases", a, std::nullopt);
        ops.push_back([this, id, a]() -> Error {
          Result<StatementPtr> s = prepare(conn_, "DELETE FROM aliases WHERE node_id = ?1 AND alias = ?2",
                                           detail::writeFailure);
          if (!s) return s.error();
          (void)(*s)->Bind(1, id);
          (void)(*s)->Bind(2, a);
          return detail::exec(**s);
        });
      }
    }

    // --- attributes
    if (!ed.set_attributes.empty() || !ed.del_attributes.empty()) {
      Result<db::Statement*> st =
          rd.Get(rd.attrs, "SELECT attr, value FROM attributes WHERE node_id = ?1 ORDER BY id");
      if (!st) return st.error();
      (void)(*st)->Bind(1, id);
      // A list and not a map, because one attribute name may have several rows, as gpu with a100
      // and h100.
      std::vector<std::pair<std::string, OptText>> have;
      for (;;) {
        Result<bool> row = step(**st);
        if (!row) return row.error();
        if (!*row) break;
        have.emplace_back((*st)->ColumnText(0), (*st)->ColumnOptionalText(1));
      }
      auto valuesOf = [&have](const std::string& key) {
        std::vector<OptText> out;
        for (const auto& [k, v] : have)
          if (k == key) out.push_back(v);
        return out;
      };
      // Folds the values of one attribute into a single text for the report: a100 and h100 become
      // "a100, h100". No rows gives no value, which is how a new attribute shows.
      auto joined = [](const std::vector<OptText>& vs) -> OptText {
        if (vs.empty()) return std::nullopt;
        std::string out;
        for (const OptText& v : vs) out += (out.empty() ? "" : ", ") + v.value_or("");
        return out;
      };
      // Builds an operation that deletes all rows of the key at once; the key is copied into it,
      // as the edit loop moves on before it runs.
      auto drop = [this, id](const std::string& key) -> Op {
        return [this, id, key]() -> Error {
          Result<StatementPtr> s = prepare(conn_, "DELETE FROM attributes WHERE node_id = ?1 AND attr = ?2",
                                           detail::writeFailure);
          if (!s) return s.error();
          (void)(*s)->Bind(1, id);
          (void)(*s)->Bind(2, key);
          return detail::exec(**s);
        };
      };
      for (const auto& [key, value] : ed.set_attributes) {
        if (key.empty()) return Errorf("属性名为空 (节点 {})", ed.name);
        const std::vector<OptText> now = valuesOf(key);
        // Skipped only if the single row already has this value. With a100 and h100 stored,
        // setting a100 still goes ahead and leaves one row.
        if (now.size() == 1 && now[0] == value) continue;
        change("attributes." + key, joined(now), value);
        ops.push_back(drop(key));
        ops.push_back([&writer, id, a = Attribute{key, value, std::nullopt}]() {
          return writer.InsertAttribute(id, a);
        });
        // Mirrors the two operations just queued, so that a later entry for the same key, or its
        // deletion below, is compared with the new value and not the stored one.
        std::erase_if(have, [&key](const auto& kv) { return kv.first == key; });
        have.emplace_back(key, value);
      }
      for (const std::string& key : ed.del_attributes) {
        const std::vector<OptText> now = valuesOf(key);
        if (now.empty()) continue;
        change("attributes." + key, joined(now), std::nullopt);
        ops.push_back(drop(key));
        std::erase_if(have, [&key](const auto& kv) { return kv.first == key; });
      }
    }

    // --- boot action
    if (ed.boot_action) {
      Result<db::Statement*> st = rd.Get(rd.boot,
          "SELECT id, action, kernel, initrd, cmdline FROM bootactions WHERE node_id = ?1");
      if (!st) return st.error();
      (void)(*st)->Bind(1, id);
      Result<bool> row = step(**st);
      if (!row) return row.error();
      BootAction old;
      std::int64_t row_id = 0;
      if (*row) {
        row_id = (*st)->ColumnInt64(0);
        old = {(*st)->ColumnOptionalText(1), (*st)->ColumnOptionalText(2), (*st)->ColumnOptionalText(3),
               (*st)->ColumnOptionalText(4)};
      }
      // Starts from the stored row, so a part the edit leaves out is kept, while one given as
      // empty text is cleared.
      BootAction b = old;
      const BootAction& given = *ed.boot_action;
      if (given.action) b.action = cleared(*given.action);
      if (given.kernel) b.kernel = cleared(*given.kernel);
      if (given.initrd) b.initrd = cleared(*given.initrd);
      if (given.cmdline) b.cmdline = cleared(*given.cmdline);
      change("boot_action.action", old.action, b.action);
      change("boot_action.kernel", old.kernel, b.kernel);
      change("boot_action.initrd", old.initrd, b.initrd);
      change("boot_action.cmdline", old.cmdline, b.cmdline);
      if (!*row) {
        ops.push_back([&writer, id, b]() { return writer.InsertBootAction(id, b); });
      } else if (b != old) {
        ops.push_back([this, row_id, b]() -> Error {
          Result<StatementPtr> s = prepare(conn_,
              "UPDATE bootactions SET action = ?1, kernel = ?2, initrd = ?3, cmdline = ?4 WHERE id = ?5",
              detail::writeFailure);
          if (!s) return s.error();
          (void)(*s)->Bind(1, b.action);
          (void)(*s)->Bind(2, b.kernel);
          (void)(*s)->Bind(3, b.initrd);
          (void)(*s)->Bind(4, b.cmdline);
          (void)(*s)->Bind(5, row_id);
          return detail::exec(**s);
        });
      }
    }

    // --- public keys
    if (!ed.add_public_keys.empty() || !ed.del_public_keys.empty()) {
      Result<db::Statement*> st =
          rd.Get(rd.keys, "SELECT id, publickey FROM publickeys WHERE node_id = ?1 ORDER BY id");
      if (!st) return st.error();
      (void)(*st)->Bind(1, id);
      std::vector<std::pair<std::int64_t, std::string>> have;
      for (;;) {
        Result<bool> row = step(**st);
        if (!row) return row.error();
        if (!*row) break;
        have.emplace_back((*st)->ColumnInt64(0), (*st)->ColumnText(1));
      }
      // Positions count from 1 in id order and refer to the list as read. Deleting 1 and 2 removes
      // the first two keys, as nothing shifts in between; a position named twice is deleted once.
      std::unordered_set<std::int64_t> gone;
      for (const std::int64_t pos : ed.del_public_keys) {
        if (pos < 1 || pos > static_cast<std::int64_t>(have.size())) {
          return Errorf("公钥不存在: 节点 {} 没有第 {} 个公钥", ed.name, pos);
        }
        const auto& [row_id, key] = have[static_cast<size_t>(pos - 1)];
        if (!gone.insert(row_id).second) continue;
        change("public_keys", key, std::nullopt);
        ops.push_back([this, row_id]() -> Error {
          Result<StatementPtr> s = prepare(conn_, "DELETE FROM publickeys WHERE id = ?1", detail::writeFailure);
          if (!s) return s.error();
          (void)(*s)->Bind(1, row_id);
          return detail::exec(**s);
        });
      }
      // Added after the deletions and absent from the list above, so a new key cannot be named by
      // position in the same edit.
      for (const PublicKey& k : ed.add_public_keys) {
        if (k.key.empty()) return Errorf("公钥为空 (节点 {})", ed.name);
        change("public_keys", std::nullopt, k.key);
        ops.push_back([&writer, id, k]() { return writer.InsertPublicKey(id, k); });
      }
    }
  }

  if (!apply) return changes;
  if (!released.empty()) {
    // Two nodes may trade addresses in one call. A schema with unique keys
    // on them (MariaDB's) checks each statement, so the old addresses go
    // first; the updates below give every row its new ones.
    Result<StatementPtr> st = prepare(conn_, "UPDATE networks SET ip = NULL, mac = NULL WHERE id = ?1",
                                      detail::writeFailure);
    if (!st) return st.error();
    for (std::int64_t row : released) {
      (void)(*st)->Bind(1, row);
      if (Error e = detail::exec(**st)) return e;
    }
  }
  for (const Op& op : ops) {
    // Returning here leaves the transaction without its Commit, so the operations that had already
    // run are not kept.
    if (Error e = op()) return e;
  }
  if (db::DBError e = tx.Commit()) return detail::writeFailure(e);
  return changes;
}

}  // namespace talvex::inventory
