/*
 * Adds, lists, finds and deletes subnets, and supplies the statement helpers and the subnet cache
 * used for bulk work. The helpers turn database errors into inventory errors worded for reading or
 * for writing. Lookups by name all end in pickSubnet, which insists on exactly one match.
 * AddSubnet and DeleteSubnet pass a private method to Retrying, and that method opens its own
 * transaction, so each attempt begins afresh. In SubnetCache, Find must come before LoadUsed,
 * which fills the state that Find returned.
 */
#include "inventory/store.h"

#include <algorithm>
#include <utility>

#include "db/transaction.h"
#include "inventory/counting.h"
#include "inventory/db_failure.h"
#include "inventory/natural_order.h"
#include "inventory/store_internal.h"

namespace talvex::inventory {

namespace detail {

Error readFailure(const db::DBError& err) { return DBFailure(err, "读取数据库"); }
Error writeFailure(const db::DBError& err) { return DBFailure(err, "写入数据库"); }

// The caller chooses the failure function, so that a statement prepared for a write is reported as
// a failed write.
Result<StatementPtr> prepare(db::Connection& conn, std::string_view sql,
                             Error (*failure)(const db::DBError&)) {
  db::DBResult<StatementPtr> st = conn.Prepare(sql);
  if (!st) return failure(st.error());
  return std::move(*st);
}

Result<bool> step(db::Statement& st, Error (*failure)(const db::DBError&)) {
  db::DBResult<bool> row = st.Step();
  if (!row) return failure(row.error());
  return *row;
}

// The error is kept in err and the statement reset before it is examined, so a failed row also
// leaves the statement ready for reuse.
Error exec(db::Statement& st) {
  db::DBError err = st.Exec();
  st.Reset();
  if (err) return writeFailure(err);
  return {};
}

Error execInterface(db::Statement& st, const CheckedInterface& i) {
  db::DBError err = st.Exec();
  st.Reset();
  // The friendlier message needs a subnet name and the clashing value; if either is absent, the
  // error falls through to the general write failure.
  if (err.kind() == db::ErrorKind::kUnique && i.in->subnet) {
    // The server names the key that held: uq_networks_subnet_ip or _mac.
    const bool mac = err.message().find("_mac") != std::string::npos;
    const OptText& value = mac ? i.mac : i.ip;
    if (value) return Errorf("{}已被使用: {} (子网 {})", mac ? "MAC 地址" : "地址", *value, *i.in->subnet);
  }
  if (err) return writeFailure(err);
  return {};
}

// Gives "cluster" without a zone and "cluster (区域 cluster.local)" with one.
std::string subnetLabel(std::string_view name, const OptText& zone) {
  std::string out(name);
  if (zone) out += " (区域 " + *zone + ")";
  return out;
}

namespace {

// The order matters: pickSubnet reads the id at index 0 and subnetOf the rest by number, so a
// change here must be made there too.
constexpr std::string_view kSubnetColumns = "id, name, dnszone, subnet, netmask, mtu, servedns";

// The columns of kSubnetColumns from 1 on; the prefix from the mask, 0 when
// a row written by other hands holds a mask that does not parse.
Subnet subnetOf(const db::Statement& st) {
  Subnet s;
  s.name = st.ColumnText(1);
  s.zone = st.ColumnText(2);
  s.network = st.ColumnText(3);
  s.netmask = st.ColumnText(4);
  s.mtu = st.ColumnInt64(5);
  s.serve_dns = st.ColumnInt64(6) != 0;
  if (Result<Network> net = Network::FromMask(s.network, s.netmask)) s.prefix = net->prefix();
  return s;
}

// Rows of subnets of one name, read by `st` (bound and ready).
Result<SubnetState> pickSubnet(db::Statement& st, std::string_view name, const OptText& zone) {
  // Collects all matches before deciding, because a name without a zone is accepted only if a
  // single subnet bears it. With a zone, rows of other zones are dropped here, not in the SQL.
  std::vector<SubnetState> found;
  for (;;) {
    Result<bool> row = step(st);
    if (!row) return row.error();
    if (!*row) break;
    SubnetState s;
    s.id = st.ColumnInt64(0);
    s.subnet = subnetOf(st);
    if (!zone || s.subnet.zone == *zone) found.push_back(std::move(s));
  }
  // Lets SubnetCache bind another name to the same statement.
  st.Reset();
  if (found.empty()) return Errorf("子网不存在: {}", subnetLabel(name, zone));
  if (found.size() > 1) {
    std::string zones;
    for (const SubnetState& s : found) zones += (zones.empty() ? "" : ", ") + s.subnet.zone;
    return Errorf("子网名 {} 属于多个区域: {} (请指定区域)", name, zones);
  }
  SubnetState& s = found.front();
  // subnetOf lets a mask that does not parse pass with prefix 0, but the state needs a real
  // Network, so a failure here ends the lookup.
  Result<Network> net = NetworkOf(s.subnet);
  if (!net) return net.error();
  s.net = *net;
  return std::move(s);
}

std::string selectSubnetsNamed() {
  return "SELECT " + std::string(kSubnetColumns) + " FROM subnets WHERE name = ?1 ORDER BY id";
}

}  // namespace

Result<SubnetState> findSubnet(db::Connection& conn, std::string_view name, const OptText& zone) {
  Result<StatementPtr> st = prepare(conn, selectSubnetsNamed());
  if (!st) return st.error();
  (void)(*st)->Bind(1, name);
  return pickSubnet(**st, name, zone);
}

// Returns a pointer owned by the cache, asking the database only for a name and zone pair not
// found before. Failed lookups are not remembered.
Result<SubnetState*> SubnetCache::Find(std::string_view name, const OptText& zone) {
  std::string key(name);
  key += '\0';
  if (zone) key += *zone;
  // The last byte separates no zone from an empty zone: "cluster" alone ends in \0\0, while with
  // an empty zone it ends in \0\1.
  key += zone ? '\1' : '\0';
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
  if (!find_) {
    Result<StatementPtr> st = prepare(conn_, selectSubnetsNamed());
    if (!st) return st.error();
    find_ = std::move(*st);
  }
  (void)find_->Bind(1, name);
  Result<SubnetState> s = pickSubnet(*find_, name, zone);
  if (!s) return s.error();
  // One subnet may be named with and without its zone in one batch: both
  // names must share its used addresses.
  std::unique_ptr<SubnetState>& held = by_id_[s->id];
  // A state already held for this id wins and the fresh copy is dropped, so addresses recorded in
  // it are kept. Holding it by unique_ptr keeps its address fixed while the map grows, as by_key_
  // stores plain pointers.
  if (!held) held = std::make_unique<SubnetState>(std::move(*s));
  by_key_.emplace(std::move(key), held.get());
  return held.get();
}

// Fills the used addresses of s once, mapping each IP and MAC to the id of its networks row. Later
// calls return at once and do not see rows added to the table since.
Error SubnetCache::LoadUsed(SubnetState& s) {
  if (s.used_loaded) return {};
  if (!used_) {
    // subnet_id has no index: one scan per subnet, never one per address.
    Result<StatementPtr> st = prepare(conn_, "SELECT id, ip, mac FROM networks WHERE subnet_id = ?1");
    if (!st) return st.error();
    used_ = std::move(*st);
  }
  (void)used_->Bind(1, s.id);
  for (;;) {
    Result<bool> row = step(*used_);
    if (!row) return row.error();
    if (!*row) break;
    const std::int64_t id = used_->ColumnInt64(0);
    // An interface without an IP or MAC takes up nothing, so NULLs are left out.
    if (!used_->IsNull(1)) s.ips.emplace(used_->ColumnText(1), id);
    if (!used_->IsNull(2)) s.macs.emplace(used_->ColumnText(2), id);
  }
  used_->Reset();
  // Set only after the last row, so that a read that failed midway is not taken for a complete
  // list.
  s.used_loaded = true;
  return {};
}

}  // namespace detail

using detail::prepare;
using detail::step;

Error Store::AddSubnet(const Subnet& subnet) {
  return detail::Retrying([&] { return addSubnet(subnet); });
}

Error Store::addSubnet(const Subnet& subnet) {
  // Input is checked before the transaction begins, so a bad name, mask or MTU never reaches the
  // database.
  if (subnet.name.empty()) return Errorf("子网名为空");
  Result<Network> net = Network::FromMask(subnet.network, subnet.netmask);
  if (!net) return net.error();
  if (subnet.mtu < 1) return Errorf("MTU 无效: {}", subnet.mtu);

  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kImmediate)) return detail::writeFailure(e);
  Result<detail::StatementPtr> insert = prepare(conn_,
      "INSERT INTO subnets (name, dnszone, subnet, netmask, mtu, servedns)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      detail::writeFailure);
  if (!insert) return insert.error();
  // Address and mask are formatted from net, so the table receives exactly the values that
  // FromMask accepted.
  db::Statement& st = **insert;
  (void)st.Bind(1, subnet.name);
  (void)st.Bind(2, subnet.zone);
  (void)st.Bind(3, FormatIPv4(net->address()));
  (void)st.Bind(4, FormatIPv4(net->mask()));
  (void)st.Bind(5, subnet.mtu);
  (void)st.Bind(6, subnet.serve_dns);
  if (db::DBError e = st.Exec()) {
    // The schema's own UNIQUE (name, dnszone) is the check: it holds on
    // every engine and under any concurrency.
    if (e.kind() == db::ErrorKind::kUnique) {
      return Errorf("子网已存在: {} (区域 {})", subnet.name, subnet.zone);
    }
    return detail::writeFailure(e);
  }
  if (db::DBError e = tx.Commit()) return detail::writeFailure(e);
  return {};
}

// Returns all subnets, or an error with no partial list if a row cannot be read.
Result<std::vector<Subnet>> Store::ListSubnets() {
  Result<detail::StatementPtr> st =
      prepare(conn_, "SELECT " + std::string(detail::kSubnetColumns) + " FROM subnets");
  if (!st) return st.error();
  std::vector<Subnet> out;
  for (;;) {
    Result<bool> row = step(**st);
    if (!row) return row.error();
    if (!*row) break;
    out.push_back(detail::subnetOf(**st));
  }
  // Sorted here because SQL would put net10 before net2. Subnets of one name follow each other by
  // zone.
  std::stable_sort(out.begin(), out.end(), [](const Subnet& a, const Subnet& b) {
    if (a.name != b.name) return NaturalLess()(a.name, b.name);
    return NaturalLess()(a.zone, b.zone);
  });
  return out;
}

// Without a zone, a name found in several zones is an error that lists them.
Result<Subnet> Store::GetSubnet(std::string_view name, const OptText& zone) {
  Result<detail::SubnetState> s = detail::findSubnet(conn_, name, zone);
  if (!s) return s.error();
  return std::move(s->subnet);
}

Error Store::DeleteSubnet(std::string_view name, const OptText& zone) {
  return detail::Retrying([&] { return deleteSubnet(name, zone); });
}

// The lookup runs inside the transaction, so a retry finds the id again and does not reuse one
// from an earlier attempt.
Error Store::deleteSubnet(std::string_view name, const OptText& zone) {
  db::Transaction tx(conn_);
  if (db::DBError e = tx.Begin(db::TransactionMode::kImmediate)) return detail::writeFailure(e);
  Result<detail::SubnetState> s = detail::findSubnet(conn_, name, zone);
  if (!s) return s.error();

  Result<detail::StatementPtr> count =
      prepare(conn_, "SELECT count(*) FROM networks WHERE subnet_id = ?1");
  if (!count) return count.error();
  (void)(*count)->Bind(1, s->id);
  // count(*) yields a row even when nothing matches, so only a failed step needs handling before
  // the column is read.
  Result<bool> row = step(**count);
  if (!row) return row.error();
  // A subnet in use is refused with the number of its interfaces; they are neither deleted nor
  // detached.
  if (const std::int64_t n = (*count)->ColumnInt64(0); n > 0) {
    return Errorf("子网 {} 仍有 {} 个网络接口在使用, 不能删除", detail::subnetLabel(name, zone), n);
  }

  Result<detail::StatementPtr> del = prepare(conn_, "DELETE FROM subnets WHERE id = ?1", detail::writeFailure);
  if (!del) return del.error();
  (void)(*del)->Bind(1, s->id);
  if (Error e = detail::exec(**del)) return e;
  // The deletion counts as done only once the commit succeeds; a failed commit is reported as a
  // write error.
  if (db::DBError e = tx.Commit()) return detail::writeFailure(e);
  return {};
}

}  // namespace talvex::inventory
