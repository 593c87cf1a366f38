// `talvex tmpl render`: renders a template for one node, writes the files
// of its "post" stage and prints the scripts of "post" and "configure".
#pragma once

#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::tmpl {

struct RenderOptions {
  std::string name;           // the template-name argument
  std::string file;           // --file, -f: a template file instead of the built-in one
  std::string hostname;       // --hostname (required)
  std::string domain = "cluster.local";  // --domain
  std::string old_hostname;   // --old-hostname
  std::string ip;             // --ip
  std::string cluster = "default";  // --cluster
  std::string output = "/";   // --output, -o: the root relative file paths go under
};

// The action. The cluster's e-mail address and time zone come from the
// configuration the session holds, when it holds one.
Error runRender(const RenderOptions& opts, Session& session);

}  // namespace talvex::cmd::tmpl
