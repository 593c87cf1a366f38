// The cluster database schema: eleven tables, their indexes and one trigger,
// as the twelve scripts that create them, and the lists that a forced
// re-initialisation drops.
#pragma once

#include <array>
#include <string_view>

namespace talvex::db {

// The twelve creation scripts in the order they must run: the eight tables
// that refer to `nodes` first (SQLite checks a foreign key only when rows are
// written), then `software`, `nodes`, `subnets`, and last the trigger, which
// names all the node-owned tables. Each script is one CREATE statement and
// that table's indexes, every statement with IF NOT EXISTS, so running a
// script again changes nothing.
const std::array<std::string_view, 12>& SchemaScripts();

// The tables in the order they can be dropped with foreign keys enforced:
// every table that refers to another comes before it, because dropping a
// table deletes its rows and that delete fires no trigger.
inline constexpr std::array<std::string_view, 11> DropTableOrder = {
    "aliases",  "attributes", "bootactions", "distributions", "firewalls", "networks",
    "partitions", "publickeys", "software", "nodes", "subnets",
};

// The names (not statements) of the triggers a re-initialisation drops.
inline constexpr std::array<std::string_view, 1> DropTriggerStatements = {
    "trg_nodes_before_delete",
};

}  // namespace talvex::db
