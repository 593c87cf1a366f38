// `talvex subnet add NAME --network CIDR`.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/session.h"
#include "util/error.h"

namespace talvex::cmd::subnet {

struct AddOptions {
  std::string name;                  // the NAME argument
  std::string network;               // --network, 10.1.0.0/16 (required)
  std::string zone = "cluster.local";  // --dns-zone, as tmpl render's --domain
  std::int64_t mtu = 1500;           // --mtu
  bool serve_dns = false;            // --serve-dns
};

Error runAdd(const AddOptions& opts, Session& session);

}  // namespace talvex::cmd::subnet
