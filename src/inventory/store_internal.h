// What the parts of Store share and nothing else needs: statements that
// fail in the inventory's words, reading columns into records, and the
// subnets a write touches with the addresses already used on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/connection.h"
#include "db/statement.h"
#include "inventory/db_failure.h"
#include "inventory/ipv4.h"
#include "inventory/records.h"
#include "util/error.h"

namespace talvex::inventory::detail {

using StatementPtr = std::unique_ptr<db::Statement>;
struct CheckedInterface;

Error readFailure(const db::DBError& err);
Error writeFailure(const db::DBError& err);

// A prepared statement; a failure is worded with `failure`.
Result<StatementPtr> prepare(db::Connection& conn, std::string_view sql,
                             Error (*failure)(const db::DBError&) = readFailure);

// The next row: true, false at the end, or the failure worded with `failure`.
Result<bool> step(db::Statement& st, Error (*failure)(const db::DBError&) = readFailure);

// Runs a statement without rows, resetting it for the next use.
Error exec(db::Statement& st);

// Runs the INSERT or UPDATE of the interface row `i`. An engine whose schema
// holds unique keys on a subnet's addresses (MariaDB: the checks before the
// write cannot see another head node's uncommitted rows) refuses a taken
// address here, in the same words as the check.
Error execInterface(db::Statement& st, const CheckedInterface& i);

inline const Error& failureOf(const Error& e) { return e; }
template <typename T>
const Error& failureOf(const Result<T>& r) {
  static const Error kNone;
  return r ? kNone : r.error();
}

// Runs `op`, one whole transaction, again when the engine undid it to
// settle a conflict with another writer, a few times with a growing pause.
// The pause is partly random: two head nodes that collided and retried
// after the same pause would collide again. SQLite never reports such a
// conflict: its writers wait for the lock.
template <typename Op>
auto Retrying(Op&& op) -> decltype(op()) {
  constexpr int kAttempts = 10;
  thread_local std::minstd_rand jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    auto result = op();
    if (attempt == kAttempts || !IsWriteConflict(failureOf(result))) return result;
    const int base = 5 * attempt * attempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(base + static_cast<int>(jitter() % (base + 1))));
  }
}

// "cluster", or "cluster (区域 z)" when a zone was asked for.
std::string subnetLabel(std::string_view name, const OptText& zone);

// A subnet as a write sees it, with the addresses and MAC addresses of its
// interfaces (each with the id of its row) once they are asked for.
struct SubnetState {
  std::int64_t id = 0;
  Subnet subnet;
  Network net{0, 0};
  bool used_loaded = false;
  std::unordered_map<std::string, std::int64_t> ips;
  std::unordered_map<std::string, std::int64_t> macs;
};

// The subnets of one transaction, each read once.
class SubnetCache {
 public:
  explicit SubnetCache(db::Connection& conn) : conn_(conn) {}

  // The subnet of that name (and zone); an unknown name, an ambiguous one
  // and a stored network that does not parse are refused.
  Result<SubnetState*> Find(std::string_view name, const OptText& zone);
  // Fills ips and macs of `s` from its interfaces, once.
  Error LoadUsed(SubnetState& s);

 private:
  db::Connection& conn_;
  StatementPtr find_;
  StatementPtr used_;
  std::unordered_map<std::int64_t, std::unique_ptr<SubnetState>> by_id_;
  std::unordered_map<std::string, SubnetState*> by_key_;
};

// An interface ready to be written: its subnet found, its address and MAC
// address in their stored spelling.
struct CheckedInterface {
  const Interface* in = nullptr;
  std::optional<std::int64_t> subnet_id;
  OptText ip;
  OptText mac;
};

// The addresses one write gives out: each must be free on its subnet, in
// the inventory and in the batch so far.
class AddressClaims {
 public:
  explicit AddressClaims(SubnetCache& subnets) : subnets_(subnets) {}

  // The addresses the interface row `id` holds now count as free: the
  // write gives that row new ones (or claims the same again).
  void Release(std::int64_t id) { released_.insert(id); }

  // Checks `in`, an interface of node `node`, and claims its addresses.
  Result<CheckedInterface> Claim(const Interface& in, std::string_view node);

 private:
  SubnetCache& subnets_;
  std::unordered_set<std::int64_t> released_;
  // Per subnet id: address (or MAC address) -> the node of the batch that has it.
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::string>> ips_;
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::string>> macs_;
};

// The INSERTs of a node and its rows, each prepared at its first use in a
// transaction and reused for every row after it.
class RowWriter {
 public:
  explicit RowWriter(db::Connection& conn) : conn_(conn) {}

  // The new node's id.
  Result<std::int64_t> InsertNode(const Node& node);
  Error InsertInterface(std::int64_t node_id, const CheckedInterface& i);
  Error InsertAlias(std::int64_t node_id, std::string_view alias);
  Error InsertAttribute(std::int64_t node_id, const Attribute& a);
  Error InsertBootAction(std::int64_t node_id, const BootAction& b);
  Error InsertPublicKey(std::int64_t node_id, const PublicKey& k);
  // The node and every row of the record; `interfaces` are the record's,
  // checked.
  Error InsertRecord(const NodeRecord& rec, const std::vector<CheckedInterface>& interfaces);

 private:
  Result<db::Statement*> get(StatementPtr& st, std::string_view sql);

  db::Connection& conn_;
  StatementPtr node_, interface_, alias_, attribute_, boot_, distribution_, firewall_, partition_,
      key_;
};

// The subnet of that name (and zone), read in the caller's transaction.
Result<SubnetState> findSubnet(db::Connection& conn, std::string_view name, const OptText& zone);

}  // namespace talvex::inventory::detail
