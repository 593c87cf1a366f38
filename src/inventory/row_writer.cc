/*
 * Inserts a node and the rows that hang from it, one prepared statement per table. InsertRecord
 * runs the whole sequence: the node goes first, and the id it returns is bound as node_id in every
 * later row. Each method fetches its statement through get, binds it, then executes and resets it
 * so that the next row can use it again. Nothing here begins or commits a transaction, so when a
 * later row fails, undoing the earlier ones is up to the caller.
 */
#include <utility>

#include "inventory/store_internal.h"

namespace talvex::inventory::detail {

// Prepares sql on the first call for a slot and returns the held statement afterwards. The text is
// ignored once the slot is filled, so each slot must be used with one SQL text only. The writer
// keeps ownership; callers get a borrowed pointer. A failed prepare leaves the slot empty, and a
// later call tries again.
Result<db::Statement*> RowWriter::get(StatementPtr& st, std::string_view sql) {
  if (!st) {
    Result<StatementPtr> p = prepare(conn_, sql, writeFailure);
    if (!p) return p.error();
    st = std::move(*p);
  }
  return st.get();
}

Result<std::int64_t> RowWriter::InsertNode(const Node& n) {
  Result<db::Statement*> st = get(node_,
      "INSERT INTO nodes (name, cpus, rack, `rank`, arch, os, runaction, installaction)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return st.error();
  db::Statement& s = **st;
  (void)s.Bind(1, n.name);
  (void)s.Bind(2, n.cpus);
  (void)s.Bind(3, n.rack);
  (void)s.Bind(4, n.rank);
  (void)s.Bind(5, n.arch);
  (void)s.Bind(6, n.os);
  (void)s.Bind(7, n.runaction);
  (void)s.Bind(8, n.installaction);
  db::DBError err = s.Exec();
  // Reset comes before the error checks so that the statement is ready for another node whether or
  // not this one went in.
  s.Reset();
  // Only MariaDB's schema holds the name unique: another head node added
  // it after this transaction's check.
  if (err.kind() == db::ErrorKind::kUnique) return Errorf("节点已存在: {}", n.name);
  if (err) return writeFailure(err);
  // Read before any child row is inserted, since a later insert on the same connection can change
  // the last id.
  return s.LastInsertId();
}

// The subnet id, MAC and IP come from the checked values in i, the other columns from the
// interface that i.in points to, which must still be alive here. A unique clash is reported by
// execInterface, which names the address taken.
Error RowWriter::InsertInterface(std::int64_t node_id, const CheckedInterface& i) {
  Result<db::Statement*> st = get(interface_,
      "INSERT INTO networks (node_id, subnet_id, mac, ip, name, device, module, vlanid, options,"
      " channel, disable_kvm) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!st) return st.error();
  db::Statement& s = **st;
  (void)s.Bind(1, node_id);
  (void)s.Bind(2, i.subnet_id);
  (void)s.Bind(3, i.mac);
  (void)s.Bind(4, i.ip);
  (void)s.Bind(5, i.in->name);
  (void)s.Bind(6, i.in->device);
  (void)s.Bind(7, i.in->module);
  (void)s.Bind(8, i.in->vlan);
  (void)s.Bind(9, i.in->options);
  (void)s.Bind(10, i.in->channel);
  (void)s.Bind(11, i.in->disable_kvm);
  return execInterface(s, i);
}

// Adds one alias; a duplicate refused by the database gets the general write error, as exec does
// not tell the kinds apart.
Error RowWriter::InsertAlias(std::int64_t node_id, std::string_view alias) {
  Result<db::Statement*> st = get(alias_, "INSERT INTO aliases (node_id, alias) VALUES (?1, ?2)");
  if (!st) return st.error();
  (void)(*st)->Bind(1, node_id);
  (void)(*st)->Bind(2, alias);
  return exec(**st);
}

Error RowWriter::InsertAttribute(std::int64_t node_id, const Attribute& a) {
  Result<db::Statement*> st =
      get(attribute_, "INSERT INTO attributes (node_id, attr, value, shadow) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return st.error();
  db::Statement& s = **st;
  (void)s.Bind(1, node_id);
  (void)s.Bind(2, a.attr);
  (void)s.Bind(3, a.value);
  (void)s.Bind(4, a.shadow);
  // All parameters are bound anew for each row, so a NULL here does not inherit the value of the
  // row before.
  return exec(s);
}

Error RowWriter::InsertBootAction(std::int64_t node_id, const BootAction& b) {
  Result<db::Statement*> st = get(boot_,
      "INSERT INTO bootactions (node_id, action, kernel, initrd, cmdline) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return st.error();
  db::Statement& s = **st;
  (void)s.Bind(1, node_id);
  (void)s.Bind(2, b.action);
  (void)s.Bind(3, b.kernel);
  (void)s.Bind(4, b.initrd);
  (void)s.Bind(5, b.cmdline);
  return exec(s);
}

Error RowWriter::InsertPublicKey(std::int64_t node_id, const PublicKey& k) {
  Result<db::Statement*> st =
      get(key_, "INSERT INTO publickeys (node_id, publickey, description) VALUES (?1, ?2, ?3)");
  if (!st) return st.error();
  (void)(*st)->Bind(1, node_id);
  (void)(*st)->Bind(2, k.key);
  (void)(*st)->Bind(3, k.description);
  return exec(**st);
}

// Writes rec under a new node id and stops at the first error. Interfaces are taken from the
// separate checked list; rec.interfaces is not read, so the caller must pass the list that matches
// rec. Each list is inserted front to back, in the order the record holds it.
Error RowWriter::InsertRecord(const NodeRecord& rec, const std::vector<CheckedInterface>& interfaces) {
  Result<std::int64_t> id = InsertNode(rec.node);
  if (!id) return id.error();
  for (const CheckedInterface& i : interfaces) {
    if (Error e = InsertInterface(*id, i)) return e;
  }
  for (const std::string& a : rec.aliases) {
    if (Error e = InsertAlias(*id, a)) return e;
  }
  for (const Attribute& a : rec.attributes) {
    if (Error e = InsertAttribute(*id, a)) return e;
  }
  // A record without a boot action gets no bootactions row, which differs from a row whose columns
  // are all NULL.
  if (rec.boot_action) {
    if (Error e = InsertBootAction(*id, *rec.boot_action)) return e;
  }
  for (const Distribution& d : rec.distributions) {
    // Asking inside the loop costs one prepare at most, since get returns the held statement from
    // the second row on; an empty list prepares nothing.
    Result<db::Statement*> st = get(distribution_,
        "INSERT INTO distributions (node_id, name, version, lang, os_release)"
        " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return st.error();
    db::Statement& s = **st;
    (void)s.Bind(1, *id);
    (void)s.Bind(2, d.name);
    (void)s.Bind(3, d.version);
    (void)s.Bind(4, d.lang);
    (void)s.Bind(5, d.os_release);
    if (Error e = exec(s)) return e;
  }
  for (const FirewallRule& f : rec.firewall_rules) {
    Result<db::Statement*> st = get(firewall_,
        "INSERT INTO firewalls (node_id, rulename, rulesrc, insubnet, outsubnet, service, protocol,"
        " action, chain, flags, comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!st) return st.error();
    db::Statement& s = **st;
    (void)s.Bind(1, *id);
    (void)s.Bind(2, f.rulename);
    (void)s.Bind(3, f.rulesrc);
    (void)s.Bind(4, f.insubnet);
    (void)s.Bind(5, f.outsubnet);
    (void)s.Bind(6, f.service);
    (void)s.Bind(7, f.protocol);
    (void)s.Bind(8, f.action);
    (void)s.Bind(9, f.chain);
    (void)s.Bind(10, f.flags);
    (void)s.Bind(11, f.comment);
    if (Error e = exec(s)) return e;
  }
  for (const Partition& p : rec.partitions) {
    Result<db::Statement*> st = get(partition_,
        "INSERT INTO partitions (node_id, device, formatflags, fstype, mountpoint, partitionflags,"
        " partitionid, partitionsize, sectorstart) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return st.error();
    db::Statement& s = **st;
    (void)s.Bind(1, *id);
    (void)s.Bind(2, p.device);
    (void)s.Bind(3, p.formatflags);
    (void)s.Bind(4, p.fstype);
    (void)s.Bind(5, p.mountpoint);
    (void)s.Bind(6, p.partitionflags);
    (void)s.Bind(7, p.partitionid);
    (void)s.Bind(8, p.partitionsize);
    (void)s.Bind(9, p.sectorstart);
    if (Error e = exec(s)) return e;
  }
  for (const PublicKey& k : rec.public_keys) {
    if (Error e = InsertPublicKey(*id, k)) return e;
  }
  return {};
}

}  // namespace talvex::inventory::detail
