/*
 * Turns node options from the command line into values the commands can use. DeclareNodeFields
 * binds the flags before parsing; NoteGivenFields must run after it, and BootActionOf relies on
 * the names that call records. AliasFor stands apart and uses none of the fields.
 */
#include "cmd/node/node_fields.h"

#include <algorithm>
#include <string_view>

#include "hostlist/name.h"

namespace talvex::cmd::node {

void DeclareNodeFields(cli::FlagSet& flags, NodeFields& f) {
  // Defaults come from a fresh NodeFields, so the struct stays their one source, such as "eth0"
  // for the device.
  const NodeFields d;
  flags.Int(&f.cpus, "cpus", 0, d.cpus, "CPU 核数");
  flags.Int(&f.rack, "rack", 0, d.rack, "机柜号");
  flags.Int(&f.rank, "rank", 0, d.rank, "机柜内位置");
  flags.String(&f.arch, "arch", 0, d.arch, "CPU 架构，如 x86_64");
  flags.String(&f.os, "os", 0, d.os, "操作系统，如 rocky9");
  flags.String(&f.subnet, "subnet", 0, d.subnet, "网络接口所在的子网");
  flags.String(&f.ip, "ip", 0, d.ip, "第一个节点的 IP 地址，其余节点依次递增");
  flags.String(&f.mac, "mac", 0, d.mac, "第一个节点的 MAC 地址，其余节点依次递增");
  flags.String(&f.device, "device", 0, d.device, "网络接口名");
  flags.StringList(&f.attrs, "attr", 0, "节点属性 KEY=VALUE，可重复");
  flags.String(&f.boot_action, "boot-action", 0, d.boot_action, "启动动作");
  flags.String(&f.kernel, "kernel", 0, d.kernel, "启动内核");
  flags.String(&f.initrd, "initrd", 0, d.initrd, "启动 initrd");
  flags.String(&f.cmdline, "cmdline", 0, d.cmdline, "内核命令行");
}

void NoteGivenFields(cli::Command& cmd, NodeFields& f) {
  for (const auto& flag : cmd.Flags().All())
    if (flag->changed) f.given.insert(flag->name);
}

// Presence counts, not content: --kernel "" alone yields a boot action with an empty kernel and
// the other three fields not set.
std::optional<inventory::BootAction> BootActionOf(const NodeFields& f) {
  if (!f.Given("boot-action") && !f.Given("kernel") && !f.Given("initrd") && !f.Given("cmdline")) {
    return std::nullopt;
  }
  inventory::BootAction b;
  if (f.Given("boot-action")) b.action = f.boot_action;
  if (f.Given("kernel")) b.kernel = f.kernel;
  if (f.Given("initrd")) b.initrd = f.initrd;
  if (f.Given("cmdline")) b.cmdline = f.cmdline;
  return b;
}

Result<std::string> AliasFor(const std::string& pattern, const std::string& node, size_t nodes) {
  std::string out;
  bool templated = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // "%s-ib" for cn01 gives "cn01-ib". A "%" without an "s" after it is copied as it stands.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += node;
      templated = true;
      ++i;
      continue;
    }
    out += pattern[i];
  }
  if (!templated && nodes > 1) {
    return Errorf("别名 '{}' 不含 %s, 只能用于单个节点 (范围有 {} 个节点)", pattern, nodes);
  }
  // A further name may be a domain name: every label a host name.
  bool valid = !out.empty();
  // The bound is <= so that the empty label after a trailing dot is checked as well: "a." tests
  // "a" and then "".
  for (size_t start = 0; valid && start <= out.size();) {
    const size_t dot = std::min(out.find('.', start), out.size());
    valid = hostlist::ValidName(std::string_view(out).substr(start, dot - start));
    start = dot + 1;
  }
  if (!valid) return Errorf("别名不是有效的主机名: '{}'", out);
  return out;
}

}  // namespace talvex::cmd::node
