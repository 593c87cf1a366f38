// Adding, importing and removing whole nodes.
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/transaction.h"
#include "inventory/counting.h"
#include "inventory/mac.h"
#include "inventory/store.h"
#include "inventory/store_internal.h"

namespace talvex::inventory {

namespace detail {

// Normalises one interface's addresses, then claims them for the node within the interface's
// subnet. An error can come after part of the work is done: if the IP is new but the MAC is taken,
// the IP stays in the batch maps. After a failure the object is therefore spent, and writeNodes
// returns at once.
Result<CheckedInterface> AddressClaims::Claim(const Interface& in, std::string_view node) {
  CheckedInterface out;
  // Only the address is kept, so the caller's record must outlive the result. writeNodes reads
  // both together when it inserts.
  out.in = &in;
  if (in.mac) {
    Result<std::string> mac = NormalizeMac(*in.mac);
    if (!mac) return mac.error();
    out.mac = std::move(*mac);
  }
  if (!in.subnet) {
    // Off any subnet there is nothing to be unique within.
    if (in.ip) {
      Result<std::uint32_t> ip = ParseIPv4(*in.ip);
      if (!ip) return ip.error();
      out.ip = FormatIPv4(*ip);
    }
    return out;
  }

  Result<SubnetState*> found = subnets_.Find(*in.subnet, in.zone);
  if (!found) return found.error();
  SubnetState& s = **found;
  out.subnet_id = s.id;
  if (in.ip) {
    Result<std::string> ip = CheckHostAddress(s.subnet, s.net, *in.ip);
    if (!ip) return ip.error();
    out.ip = std::move(*ip);
  }
  // With neither address there is nothing to compare, so the subnet's used values are not loaded.
  if (!out.ip && !out.mac) return out;
  if (Error e = subnets_.LoadUsed(s)) return e;

  // Each kind: the inventory first, then the batch.
  struct Kind {
    const OptText& value;
    const std::unordered_map<std::string, std::int64_t>& stored;
    std::unordered_map<std::string, std::string>& batch;
    const char* what;
  };
  // The batch maps are picked by subnet id, so the same address in two different subnets does not
  // clash.
  const Kind kinds[] = {{out.ip, s.ips, ips_[s.id], "地址"}, {out.mac, s.macs, macs_[s.id], "MAC 地址"}};
  for (const Kind& k : kinds) {
    if (!k.value) continue;
    // A stored value whose holder is in released_ counts as free here, but the batch check below
    // still lets it be claimed only once.
    if (auto it = k.stored.find(*k.value); it != k.stored.end() && !released_.contains(it->second)) {
      return Errorf("{}已被使用: {} (子网 {})", k.what, *k.value, s.subnet.name);
    }
    // emplace leaves an existing entry alone, so it->second is the node that claimed the value
    // first. Two interfaces of one node with the same IP also end here, and the message then shows
    // that node's name twice.
    auto [it, fresh] = k.batch.emplace(*k.value, node);
    if (!fresh) {
      return Errorf("{}重复: {} (子网 {}, 节点 {} 与 {})", k.what, *k.value, s.subnet.name, it->second, node);
    }
  }
  return out;
}

}  // namespace detail

using detail::prepare;
using detail::StatementPtr;
using detail::step;

// The whole transaction sits inside the lambda, so any further attempt begins again with a new
// lock and new checks.
Error Store::AddNodes(std::span<const NodeRecord> records) {
  return detail::Retrying([&] { return writeNodes(records, false); });
}

Error Store::ImportNodes(std::span<const NodeRecord> records, bool update) {
  return detail::Retrying([&] { return writeNodes(records, update); });
}

// Works in three passes under one transaction: optional deletes, checks of the whole batch, then
// inserts. Commit is reached only when every record has passed all three; each earlier return
// leaves the transaction uncommitted.
Error Store::writeNodes(std::span<const NodeRecord> records, bool replace) {
  // The write lock first: every check below sees what no other writer can
  // change before this transaction ends.
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kImmediate)) return detail::writeFailure(e);

  // The node index makes each name one lookup, where reading every name
  // would cost a scan of the inventory for a batch of one.
  Result<StatementPtr> exists = prepare(conn_, "SELECT id FROM nodes WHERE name = ?1 LIMIT 1");
  if (!exists) return exists.error();
  if (replace) {
    // Replaced nodes go before anything is checked, so that their
    // addresses are free for their new records.
    Result<StatementPtr> del = prepare(conn_, "DELETE FROM nodes WHERE name = ?1", detail::writeFailure);
    if (!del) return del.error();
    // A name that is not stored deletes nothing and is no error, so an updating import also adds
    // new nodes. A name listed twice passes here and is refused by the duplicate check below.
    for (const NodeRecord& rec : records) {
      (void)(*del)->Bind(1, rec.node.name);
      if (Error e = detail::exec(**del)) return e;
    }
  }

  detail::SubnetCache subnets(conn_);
  detail::AddressClaims claims(subnets);
  // The views point into the caller's records, which must stay unchanged during the call.
  std::unordered_set<std::string_view> names;
  names.reserve(records.size());
  // Runs parallel to the input: checked[r][i] belongs to records[r].interfaces[i].
  std::vector<std::vector<detail::CheckedInterface>> checked(records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    const NodeRecord& rec = records[r];
    const std::string& name = rec.node.name;
    if (name.empty()) return Errorf("节点名为空");
    if (!names.insert(name).second) return Errorf("节点名重复: {}", name);
    (void)(*exists)->Bind(1, name);
    Result<bool> found = step(**exists);
    if (!found) return found.error();
    (*exists)->Reset();
    // With replace set, the deletes above have already taken these names out, so this refusal
    // concerns plain adds.
    if (*found) return Errorf("节点已存在: {}", name);

    // The set is new for each record, so an alias shared by two nodes is not caught by this check.
    std::unordered_set<std::string_view> aliases;
    for (const std::string& a : rec.aliases) {
      if (a.empty()) return Errorf("别名为空 (节点 {})", name);
      if (!aliases.insert(a).second) return Errorf("别名重复: {} (节点 {})", a, name);
    }
    checked[r].reserve(rec.interfaces.size());
    for (const Interface& in : rec.interfaces) {
      Result<detail::CheckedInterface> c = claims.Claim(in, name);
      if (!c) return c.error();
      checked[r].push_back(std::move(*c));
    }
  }

  detail::RowWriter writer(conn_);
  for (size_t r = 0; r < records.size(); ++r) {
    if (Error e = writer.InsertRecord(records[r], checked[r])) return e;
  }
  if (db::DBError e = tx.Commit()) return detail::writeFailure(e);
  return {};
}

Result<std::int64_t> Store::DeleteNodes(std::span<const std::string> names) {
  return detail::Retrying([&] { return deleteNodes(names); });
}

Result<std::int64_t> Store::deleteNodes(std::span<const std::string> names) {
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kImmediate)) return detail::writeFailure(e);
  // The schema's trigger removes each node's rows before the node.
  Result<StatementPtr> del = prepare(conn_, "DELETE FROM nodes WHERE name = ?1", detail::writeFailure);
  if (!del) return del.error();
  std::int64_t removed = 0;
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : names) {
    // A repeated name is skipped because its second delete would change no rows and be reported as
    // missing: {"a", "a"} removes one node and succeeds.
    if (!seen.insert(name).second) continue;
    (void)(*del)->Bind(1, name);
    db::DBError e = (*del)->Exec();
    if (e) return detail::writeFailure(e);
    const std::int64_t n = (*del)->Changes();
    (*del)->Reset();
    // One unknown name fails the whole call before the commit. Testing each count separately lets
    // the message say which name it was.
    if (n == 0) return Errorf("节点不存在: {}", name);
    removed += n;
  }
  if (db::DBError e = tx.Commit()) return detail::writeFailure(e);
  return removed;
}

}  // namespace talvex::inventory
