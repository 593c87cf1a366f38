/*
 * Changes fields of existing nodes, showing the differences before anything is written. The
 * options select node names, the names and options become one edit per node, and the same edits go
 * to the store twice: first as a preview, then to be applied. The preview is printed grouped by
 * identical changes, and a dry run or an empty preview ends there. Bad ranges, unreadable key
 * files and addresses that cannot be placed in a subnet are all refused while the edits are built,
 * before the store is asked to change anything.
 */
#include "cmd/node/set.h"

#include <charconv>
#include <map>
#include <set>
#include <memory>
#include <utility>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "hostlist/compress.h"
#include "inventory/counting.h"
#include "log/logger.h"
#include "util/fs.h"
#include "util/strings.h"

namespace talvex::cmd::node {

namespace inv = talvex::inventory;

namespace {

// Null prints as the placeholder and an empty text prints as nothing, so the two can be told apart
// in the list of changes.
std::string shown(const inv::OptText& v) { return v ? *v : "(无)"; }

// The keys of a public-key file: each line that is neither blank nor a
// comment.
Result<std::vector<inv::PublicKey>> readKeys(const std::string& path) {
  // The size limit passed is 1 << 20, that is 1048576 bytes.
  Result<std::string> text = util::ReadFile(path, 1 << 20);
  if (!text) return Wrapf(text.error(), "读取公钥文件失败: {}");
  std::vector<inv::PublicKey> keys;
  size_t start = 0;
  while (start < text->size()) {
    // A last line without a newline ends at the end of the text; start then becomes size + 1 and
    // the loop stops. Trailing blanks and the \r of CRLF files are cut before the test for blank
    // lines, so they never become part of a key.
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos || line[lead] == '#') continue;
    keys.push_back({line.substr(lead), std::nullopt});
  }
  // A file with only comments or blank lines is an error, not an edit that adds nothing.
  if (keys.empty()) return Errorf("公钥文件中没有公钥: {}", path);
  return keys;
}

// The names the command works on: the range, or with --all every node.
Result<std::vector<std::string>> targets(const SetOptions& opts, inv::Store& store) {
  if (opts.all && !opts.range.empty()) return Errorf("不能同时指定节点范围和 --all");
  if (opts.all) {
    Result<std::vector<std::string>> names = store.NodeNames();
    if (!names) return names.error();
    if (names->empty()) return Errorf("数据库中还没有节点");
    return names;
  }
  if (opts.range.empty()) return Errorf("必须指定节点范围 (修改全部节点请用 --all)");
  return inventory_cmd::ExpandRange(opts.range);
}

// Builds one edit per name, in the order of names. Whatever can be worked out once for the whole
// range (attributes, counted addresses and MACs, keys) is prepared first, and the loop then hands
// it out by index, so names[i] gets ips[i] and macs[i]. The first failure returns and no partial
// list of edits leaves the function.
Result<std::vector<inv::NodeEdit>> editsFor(const SetOptions& opts, const std::vector<std::string>& names,
                                            inv::Store& store) {
  const NodeFields& f = opts.fields;
  const size_t n = names.size();
  Result<std::vector<std::pair<std::string, std::string>>> parsed = inventory_cmd::ParseAttributes(f.attrs);
  if (!parsed) return parsed.error();
  std::vector<std::pair<std::string, std::string>>& attrs = *parsed;
  std::vector<std::string> ips, macs;
  if (f.Given("ip") && !f.ip.empty()) {
    // The addresses count up in the subnet given, or in the one the nodes'
    // interfaces are on now.
    std::string subnet = f.subnet;
    if (!f.Given("subnet")) {
      Result<std::vector<inv::NodeSummary>> now = store.ListNodes(names);
      if (!now) return now.error();
      for (const inv::NodeSummary& s : *now) {
        // Without --subnet, the nodes must all be on one subnet: two nodes on "a" settle on "a",
        // while "a" then "b", or a node with no subnet, is refused, since one run of addresses
        // cannot be counted across them.
        const std::string here = s.subnet.value_or("");
        if (here.empty() || (!subnet.empty() && here != subnet)) {
          return Errorf("无法确定地址所在的子网, 请用 --subnet 指定");
        }
        subnet = here;
      }
    }
    Result<inv::Subnet> s = store.GetSubnet(subnet);
    if (!s) return s.error();
    Result<std::vector<std::string>> counted = inv::CountAddresses(*s, f.ip, n);
    if (!counted) return counted.error();
    ips = std::move(*counted);
  }
  if (f.Given("mac") && !f.mac.empty()) {
    Result<std::vector<std::string>> counted = inv::CountMacs(f.mac, n);
    if (!counted) return counted.error();
    macs = std::move(*counted);
  }
  std::vector<inv::PublicKey> keys;
  for (const std::string& file : opts.public_keys) {
    Result<std::vector<inv::PublicKey>> k = readKeys(file);
    if (!k) return k.error();
    keys.insert(keys.end(), k->begin(), k->end());
  }

  std::vector<inv::NodeEdit> edits(n);
  for (size_t i = 0; i < n; ++i) {
    inv::NodeEdit& e = edits[i];
    e.name = names[i];
    // Fields are copied only when their flag was given, so an edit distinguishes a field left
    // alone from one set to an empty value.
    if (f.Given("cpus")) e.cpus = f.cpus;
    if (f.Given("rack")) e.rack = f.rack;
    if (f.Given("rank")) e.rank = f.rank;
    if (f.Given("arch")) e.arch = f.arch;
    if (f.Given("os")) e.os = f.os;
    if (f.Given("device")) e.device = f.device;
    if (f.Given("subnet")) e.subnet = f.subnet;
    // An --ip given as empty skipped the counting above, so ips is empty and the edit carries an
    // empty text; the index is used only when addresses were counted. The MAC below follows the
    // same rule.
    if (f.Given("ip")) e.ip = ips.empty() ? std::string() : ips[i];
    if (f.Given("mac")) e.mac = macs.empty() ? std::string() : macs[i];
    for (const std::string& p : opts.add_aliases) {
      // The pattern is expanded per node, with the size of the range passed along, so one
      // --add-alias can give each node its own alias.
      Result<std::string> a = AliasFor(p, e.name, n);
      if (!a) return a.error();
      e.add_aliases.push_back(std::move(*a));
    }
    for (const std::string& p : opts.del_aliases) {
      Result<std::string> a = AliasFor(p, e.name, n);
      if (!a) return a.error();
      e.del_aliases.push_back(std::move(*a));
    }
    e.set_attributes = attrs;
    e.del_attributes = opts.del_attrs;
    e.boot_action = BootActionOf(f);
    e.add_public_keys = keys;
    e.del_public_keys = opts.del_public_keys;
  }
  return edits;
}

std::string namesOf(const std::vector<inv::FieldChange>& changes) {
  std::vector<std::string> names;
  for (const inv::FieldChange& c : changes) names.push_back(c.node);
  return hostlist::Compress(std::move(names));
}

// A node has one change per field, so names go through a set: cpus and os changed on cn01 count as
// one node.
size_t nodeCount(const std::vector<inv::FieldChange>& changes) {
  std::set<std::string> names;
  for (const inv::FieldChange& c : changes) names.insert(c.node);
  return names.size();
}

}  // namespace

// Groups nodes by the exact text of their change lines, old values included. If cn01 and cn02 both
// go from cpus 64 to 128 they share one heading, but if cn02 starts from 32 it gets a group of its
// own.
std::string FormatChanges(const std::vector<inv::FieldChange>& changes) {
  // Each node's lines, in the order of the changes; nodes with the same
  // lines form one group, placed where its first node's changes came.
  std::vector<std::string> order;
  std::map<std::string, std::string> lines;
  for (const inv::FieldChange& c : changes) {
    // This test must come before the append below, because lines[c.node] creates the entry and the
    // node would then never enter order.
    if (!lines.contains(c.node)) order.push_back(c.node);
    lines[c.node] += "  " + c.field + ": " + shown(c.old_value) + " → " + shown(c.new_value) + "\n";
  }
  std::vector<std::string> groups;
  std::map<std::string, std::vector<std::string>> members;
  for (const std::string& node : order) {
    // An empty member list means this text is seen for the first time, which fixes the group's
    // place in the output; the map itself would sort groups by their text.
    auto& m = members[lines[node]];
    if (m.empty()) groups.push_back(lines[node]);
    m.push_back(node);
  }
  std::string out;
  for (const std::string& g : groups) out += hostlist::Compress(members[g]) + ":\n" + g;
  return out;
}

// Runs the command from opened database to final message. Errors up to the second SetNodes call
// return with nothing applied, including a failure to print the preview.
Error runSet(const SetOptions& opts, Session& session) {
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inv::Store store(**conn);
  Result<std::vector<std::string>> names = targets(opts, store);
  if (!names) return names.error();
  Result<std::vector<inv::NodeEdit>> edits = editsFor(opts, *names, store);
  if (!edits) return edits.error();

  // The false asks for the changes without making them; the same call with true further down
  // applies them, which lets the two results be compared.
  Result<std::vector<inv::FieldChange>> preview = store.SetNodes(*edits, false);
  if (!preview) return preview.error();
  if (preview->empty()) {
    log::Info("没有需要修改的字段");
    return {};
  }
  if (Error e = inventory_cmd::WriteOut(opts.out, FormatChanges(*preview))) return e;
  if (opts.dry_run) {
    log::Infof("[干运行] 将修改 {} 个节点: {}", nodeCount(*preview), namesOf(*preview));
    return {};
  }
  Result<std::vector<inv::FieldChange>> applied = store.SetNodes(*edits, true);
  if (!applied) return applied.error();
  // The store works on this session's connection, so it must not be used past this point; the
  // remaining steps need only the two change lists.
  inventory_cmd::CloseInventory(session);
  if (*applied != *preview) {
    // Another writer came between the preview and the change: what was
    // done is what counts.
    log::Warn("预览之后数据库已被其他进程修改, 实际修改如下:");
    if (Error e = inventory_cmd::WriteOut(opts.out, FormatChanges(*applied))) return e;
  }
  // Counts and names come from what was applied, which may differ from the preview.
  log::Infof("✅ 已修改 {} 个节点: {}", nodeCount(*applied), namesOf(*applied));
  return {};
}

std::unique_ptr<cli::Command> NewSetCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "set [range]", "修改节点",
      "只修改指定的字段; 修改前按节点范围分组列出 \"字段: 旧值 → 新值\", --dry-run 到此为止。\n"
      "必须指定节点范围, 修改全部节点请用 --all。\n\n"
      "示例:\n"
      "  talvex node set cn[01-04] --cpus 128 --attr gpu=a100\n"
      "  talvex node set --all --os rocky9 --dry-run");
  cmd->annotations["require-root"] = "true";
  // The flags write through raw pointers into this object, and the run callback holds a shared
  // pointer to it, so it outlives this function.
  auto opts = std::make_shared<SetOptions>();
  cli::FlagSet& flags = cmd->Flags();
  DeclareNodeFields(flags, opts->fields);
  flags.Bool(&opts->all, "all", 0, false, "修改全部节点");
  flags.StringList(&opts->add_aliases, "add-alias", 0, "添加别名，%s 代表节点名，可重复");
  flags.StringList(&opts->del_aliases, "del-alias", 0, "删除别名，%s 代表节点名，可重复");
  flags.StringList(&opts->del_attrs, "del-attr", 0, "删除属性，可重复");
  flags.StringList(&opts->public_keys, "public-key", 0, "从文件添加公钥，可重复");
  // Collected as text and turned into numbers when the command runs, so that a bad entry can be
  // quoted in the error.
  auto del_keys = std::make_shared<std::vector<std::string>>();
  flags.StringList(del_keys.get(), "del-public-key", 0, "删除第 N 个公钥（从 1 起，见 node show），可重复");
  flags.Bool(&opts->dry_run, "dry-run", 0, false, "只列出将要修改的内容");
  cmd->MarkFlagsMutuallyExclusive({"public-key", "del-public-key"});
  cmd->run = WithSession(session, [opts, del_keys](cli::Command& self, const cli::Args& args,
                                                   Session& s) -> Error {
    if (args.size() > 1) return Errorf("accepts at most 1 arg(s), received {}", args.size());
    opts->range = args.empty() ? "" : args[0];
    NoteGivenFields(self, opts->fields);
    // Cleared first, so that running the same command object again does not pile up numbers.
    opts->del_public_keys.clear();
    for (const std::string& k : *del_keys) {
      std::int64_t v = 0;
      // The whole text must be a number of at least 1: "2" passes, while "2x" stops early, "0" is
      // too small, and an empty or overflowing text sets ec.
      auto [p, ec] = std::from_chars(k.data(), k.data() + k.size(), v);
      if (ec != std::errc() || p != k.data() + k.size() || v < 1) {
        return Errorf("--del-public-key 应为从 1 起的序号: '{}'", k);
      }
      opts->del_public_keys.push_back(v);
    }
    return runSet(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
