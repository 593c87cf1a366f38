// `talvex tmpl render`: renders a template for one node, or for every node
// of a range or of the inventory, writes the files of its "post" stage and
// prints the scripts of "post" and "configure".
#pragma once

#include <set>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::tmpl {

struct RenderOptions {
  std::string name;           // the template-name argument
  std::string file;           // --file, -f: a template file instead of the catalogue's
  std::string hostname;       // --hostname
  std::string domain = "cluster.local";  // --domain
  std::string old_hostname;   // --old-hostname
  std::string ip;             // --ip
  std::string cluster = "default";  // --cluster
  std::string output = "/";   // --output, -o: the root relative file paths go under
  std::string node;           // --node: one node of the inventory
  std::string nodes;          // --nodes: a host range of inventory nodes
  bool all_nodes = false;     // --all-nodes
  bool dry_run = false;       // --dry-run: say what would change, write nothing
  bool diff = false;          // --diff: show what changes as a unified diff
  bool backup = false;        // --backup: keep the old content of what changes
  // The node flags given on the command line ("hostname", "ip", "domain",
  // "old-hostname"): with --node they take the place of the inventory's
  // values.
  std::set<std::string> given;
};

// The action. The cluster's e-mail address and time zone come from the
// configuration the session holds, when it holds one; its nodes and
// subnets from the database, when there is one.
Error runRender(const RenderOptions& opts, Session& session);

}  // namespace talvex::cmd::tmpl
