// The fields of a node that `node add` and `node set` both take from the
// command line, declared once so that the two commands spell them alike.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "inventory/records.h"
#include "util/error.h"

namespace talvex::cmd::node {

struct NodeFields {
  std::int64_t cpus = 0;      // --cpus
  std::int64_t rack = 0;      // --rack
  std::int64_t rank = 0;      // --rank
  std::string arch;           // --arch
  std::string os;             // --os
  std::string subnet;         // --subnet
  std::string ip;             // --ip: the first node's; counted up
  std::string mac;            // --mac: the first node's; counted up
  std::string device = "eth0";  // --device
  std::vector<std::string> attrs;  // --attr KEY=VALUE, repeatable
  std::string boot_action;    // --boot-action
  std::string kernel;         // --kernel
  std::string initrd;         // --initrd
  std::string cmdline;        // --cmdline
  // The long names of the flags given on the command line: what `set`
  // changes and nothing else.
  std::set<std::string> given;

  bool Given(const std::string& flag) const { return given.contains(flag); }
};

void DeclareNodeFields(cli::FlagSet& flags, NodeFields& f);

// Fills `given` from the flags the parser saw.
void NoteGivenFields(cli::Command& cmd, NodeFields& f);

// The boot action the boot flags given make (fields not given absent), or
// none when no boot flag was given.
std::optional<inventory::BootAction> BootActionOf(const NodeFields& f);

// The alias a pattern gives a node: every "%s" is the node's name; a
// pattern without one is a plain name, which only a single node may take.
Result<std::string> AliasFor(const std::string& pattern, const std::string& node, size_t nodes);

}  // namespace talvex::cmd::node
