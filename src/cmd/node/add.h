// `talvex node add RANGE`: one node per name of the range, with an
// interface whose addresses count up from the first node's.
#pragma once

#include <string>
#include <vector>

#include "cmd/node/node_fields.h"
#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct AddOptions {
  std::string range;                 // the RANGE argument
  NodeFields fields;
  std::vector<std::string> aliases;  // --alias PATTERN, repeatable
};

// The records the options describe, checked as far as the command line
// alone can; `subnet` is the one --subnet names, when given.
Result<std::vector<inventory::NodeRecord>> RecordsToAdd(const AddOptions& opts,
                                                        const inventory::Subnet* subnet);

Error runAdd(const AddOptions& opts, Session& session);

}  // namespace talvex::cmd::node
