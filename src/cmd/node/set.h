// `talvex node set RANGE|--all`: changes the named fields of existing
// nodes, after printing what will change.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/node/node_fields.h"
#include "cmd/session.h"
#include "inventory/store.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct SetOptions {
  std::string range;  // the RANGE argument
  bool all = false;   // --all: every node, said explicitly
  NodeFields fields;
  std::vector<std::string> add_aliases;      // --add-alias PATTERN
  std::vector<std::string> del_aliases;      // --del-alias PATTERN
  std::vector<std::string> del_attrs;        // --del-attr KEY
  std::vector<std::string> public_keys;      // --public-key FILE
  std::vector<std::int64_t> del_public_keys; // --del-public-key N (from 1)
  bool dry_run = false;                      // --dry-run
  std::FILE* out = stdout;
};

// The changes as the operator reads them: for each group of nodes with the
// same changes, the compressed range and one "field: old → new" line per
// change.
std::string FormatChanges(const std::vector<inventory::FieldChange>& changes);

Error runSet(const SetOptions& opts, Session& session);

}  // namespace talvex::cmd::node
