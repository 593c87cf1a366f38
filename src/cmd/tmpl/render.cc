#include "cmd/tmpl/render.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/tmpl/inventory_context.h"
#include "cmd/tmpl/tmpl.h"
#include "hostlist/compress.h"
#include "hostlist/expand.h"
#include "log/logger.h"
#include "templating/apply.h"
#include "templating/backup.h"
#include "templating/catalogue.h"
#include "templating/context.h"
#include "templating/embedded.h"
#include "templating/loader.h"
#include "templating/output.h"
#include "templating/render.h"
#include "templating/types.h"
#include "util/format.h"
#include "util/path.h"

namespace talvex::cmd::tmpl {

namespace {

using templating::Context;
using templating::NodeInfo;
using templating::RenderedStep;
using templating::RenderedStages;
using templating::text::Value;

// Flushed at once, like the log lines and scripts around it: with standard
// output and standard error sent to one file, a header must come before the
// error of the stage it announces.
void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A node's failure in a render of many: the others go on.
void printFailure(std::string_view node, const Error& e) {
  std::string line = fmt::format("Error: 节点 {}: {}\n", node, e.message());
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  log::FileErrorf("节点 {}: {}", node, e.message());
}

templating::ClusterInfo clusterOf(const RenderOptions& opts, const Session& session) {
  templating::ClusterInfo c;
  c.Name = opts.cluster;
  // The share map names its server as host name, a dot and the cluster's
  // domain; the configuration knows no domain, so the flag gives it.
  c.Domain = opts.domain;
  if (const auto& cfg = session.Config()) {
    c.AdminEmail = cfg->Cluster.AdminEmail;
    c.TimeZone = cfg->Cluster.TimeZone;
  }
  return c;
}

NodeInfo flagNode(const RenderOptions& opts) {
  NodeInfo n;
  n.Hostname = opts.hostname;
  n.OldHostname = opts.old_hostname;
  n.Domain = opts.domain;
  n.IP = opts.ip;
  return n;
}

// A text field of a node's record.
std::string_view textOf(const Value& node, std::string_view field) {
  return node.Field(field)->AsString();
}

// The node flags given beside --node take the place of its values; a node
// without a zone of its own gets the --domain default, as a flag render does.
Value withFlags(Value n, const RenderOptions& opts) {
  using templating::WithField;
  if (opts.given.contains("hostname")) n = WithField(n, "Hostname", Value::String(opts.hostname));
  if (opts.given.contains("old-hostname"))
    n = WithField(n, "OldHostname", Value::String(opts.old_hostname));
  if (opts.given.contains("ip")) n = WithField(n, "IP", Value::String(opts.ip));
  if (opts.given.contains("domain") || textOf(n, "Domain").empty())
    n = WithField(n, "Domain", Value::String(opts.domain));
  return n;
}

// A name that is not in the catalogue gets the list of those that are, the
// way the dump command shows it; any other failure (a built-in template that
// does not parse) is returned as it is.
Error withCatalogue(const Error& err, const std::string& name) {
  std::vector<std::string> names = templating::CatalogueNames();
  if (std::find(names.begin(), names.end(), name) != names.end()) return err;
  return Error(fmt::format("{}。可用模板: {}", err.message(), util::FormatList(names)),
               std::make_shared<const Error>(err));
}

Result<templating::Template> loadTemplate(const RenderOptions& opts) {
  // Every "loaded" message ends in a line break of its own, so an empty
  // line follows it on the console and in the log file.
  if (!opts.file.empty()) {
    Result<templating::Template> tmpl = templating::LoadTemplate(opts.file);
    if (!tmpl) return Wrapf(tmpl.error(), "加载外部模板失败: {}");
    log::Infof("✅ 外部模板 '{}' 已加载\n", opts.file);
    return tmpl;
  }
  if (const std::string site = templating::SiteTemplatePath(opts.name); !site.empty()) {
    Result<templating::Template> tmpl = templating::LoadSiteTemplate(site);
    if (!tmpl) return tmpl.error();
    log::Infof("✅ 站点模板 '{}' 已加载: {}\n", opts.name, site);
    return tmpl;
  }
  Result<templating::Template> tmpl = templating::LoadEmbeddedTemplate(opts.name);
  if (!tmpl) return withCatalogue(tmpl.error(), opts.name);
  log::Infof("✅ 内置模板 '{}' 已加载\n", opts.name);
  return tmpl;
}

// How the files of a run are put in place.
struct Writing {
  const RenderOptions& opts;
  std::optional<templating::RenderBackup> backup;

  explicit Writing(const RenderOptions& o) : opts(o) {
    if (o.backup && !o.dry_run) backup.emplace();
  }
  templating::ApplyOptions Options() {
    templating::ApplyOptions a;
    a.dry_run = opts.dry_run;
    a.diff = opts.diff;
    a.backup = backup ? &*backup : nullptr;
    return a;
  }
  // The newest renders' backups are kept, this one's included.
  Error Finish() {
    if (!backup || backup->folder().empty()) return {};
    if (Error e = backup->Prune()) return Wrapf(e, "清理旧备份失败: {}");
    log::Infof("已备份修改前的文件到: {}", backup->folder());
    return {};
  }
};

// The stages' output, as a render of one node gives it.
Error act(RenderedStages& stages, const std::string& root, Writing& writing) {
  if (auto post = stages.find("post"); post != stages.end()) {
    printLine(">>> 执行 post 阶段");
    if (Error e = templating::ApplyFiles(post->second, root, writing.opts.name, "post", writing.Options())) return e;
    templating::PrintScripts(post->second);
  }
  if (auto configure = stages.find("configure"); configure != stages.end()) {
    printLine(">>> 执行 configure 阶段");
    templating::PrintScripts(configure->second);
  }
  return {};
}

// A node of a render of many, held until the files of all are written
// together: its console output before its writes and after them, the files
// that change, and a failure met before the writes.
struct NodeRun {
  std::string before;
  std::string after;
  Error error;
};

// What act does for one node, short of writing: the output goes to `run`,
// the files that change to `files`.
Error prepareNode(RenderedStages& stages, const std::string& root, Writing& writing,
                  NodeRun& run, std::vector<RenderedStep>& files) {
  if (auto post = stages.find("post"); post != stages.end()) {
    run.before += ">>> 执行 post 阶段\n";
    templating::ApplyOptions a = writing.Options();
    // A preview is held with the rest of the node's output.
    char* buf = nullptr;
    size_t len = 0;
    FILE* held = nullptr;
    if (a.dry_run || a.diff) {
      held = open_memstream(&buf, &len);
      if (!held) return Errorf("无法缓存输出: {}", std::strerror(errno));
      a.out = held;
    }
    Result<std::vector<RenderedStep>> changed =
        templating::PrepareFiles(post->second, root, writing.opts.name, "post", a);
    if (held) {
      std::fclose(held);
      run.before.append(buf, len);
      std::free(buf);
    }
    if (!changed) return changed.error();
    files = std::move(*changed);
    run.after += templating::FramedScripts(post->second);
  }
  if (auto configure = stages.find("configure"); configure != stages.end()) {
    run.after += ">>> 执行 configure 阶段\n";
    run.after += templating::FramedScripts(configure->second);
  }
  return {};
}

// Left to the buffer of standard output: the only write to standard error
// among these (printFailure) flushes it first, so the order holds with
// fewer writes than a flush per node.
void printText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool writesFile(const RenderedStep& step) { return step.Type == "file" || step.Type == "block"; }

// The node's file steps moved below NODE/ of the output root, absolute
// paths included: the tree that provisioning serves the node. A path that
// would leave the node's folder is refused rather than let it write into
// another node's tree.
Error relocate(RenderedStages* stages, std::string_view node) {
  for (auto& [stage, steps] : *stages) {
    for (RenderedStep& step : steps) {
      if (!writesFile(step)) continue;
      const std::string inside = util::Clean(step.Path.empty() || step.Path.front() != '/'
                                                 ? step.Path
                                                 : std::string_view(step.Path).substr(1));
      if (inside == ".." || inside.starts_with("../") || inside.starts_with("/"))
        return Errorf("阶段 {} 第 {} 步的路径 {} 超出节点目录", stage, step.Number, step.Path);
      step.Path = fmt::format("{}/{}", node, inside);
    }
  }
  return {};
}

// --nodes: the inventory's nodes that the range names, in inventory order.
Result<std::vector<size_t>> selectRange(const std::string& range, const templating::NodeList& nodes) {
  hostlist::Expansion names = hostlist::Expand(range);
  if (!names.ok()) return Error(names.error->Message());
  std::unordered_set<std::string_view> wanted(names.names.begin(), names.names.end());
  std::vector<size_t> picked;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (wanted.erase(nodes.Hostname(i)) > 0) picked.push_back(i);
  if (picked.empty()) return Errorf("主机范围 '{}' 没有匹配清单中的任何节点", range);
  if (!wanted.empty()) {
    std::vector<std::string> missing(wanted.begin(), wanted.end());
    log::Warnf("清单中没有这些节点，已跳过: {}", hostlist::Compress(std::move(missing)));
  }
  return picked;
}

Error renderMany(const templating::Template& tmpl, const RenderOptions& opts, const Value& cluster,
                 const templating::NodeList& nodes, const std::vector<size_t>& picked) {
  const std::string root = util::Clean(opts.output);
  Writing writing(opts);
  const bool domain_given = opts.given.contains("domain");
  // Every node is rendered first and the files of all are written
  // together, so that the writer threads share them; each node's output
  // is then given in node order, as if it had been written alone.
  std::vector<NodeRun> runs(picked.size());
  std::vector<std::vector<RenderedStep>> files(picked.size());
  templating::Renderer renderer(tmpl);
  for (size_t k = 0; k < picked.size(); ++k) {
    const size_t i = picked[k];
    const std::string_view name = nodes.Hostname(i);
    NodeRun& run = runs[k];
    run.before = fmt::format(">>> 节点 {}\n", name);
    Value node = nodes.Item(i);
    if (domain_given || textOf(node, "Domain").empty()) node = withFlags(std::move(node), opts);
    Result<RenderedStages> stages = renderer.Render(templating::ContextOf(node, cluster));
    run.error = stages ? relocate(&*stages, name) : Wrapf(stages.error(), "模板渲染失败: {}");
    if (!run.error) run.error = prepareNode(*stages, root, writing, run, files[k]);
  }
  std::vector<Error> written = templating::WriteFileGroups(files, root);
  std::vector<std::string> failed;
  for (size_t k = 0; k < picked.size(); ++k) {
    const std::string_view name = nodes.Hostname(picked[k]);
    printText(runs[k].before);
    if (const Error& e = runs[k].error ? runs[k].error : written[k]) {
      printFailure(name, e);
      failed.emplace_back(name);
      continue;
    }
    printText(runs[k].after);
  }
  std::fflush(stdout);
  if (Error e = writing.Finish()) return e;
  if (!failed.empty()) {
    printLine(fmt::format("❌ {} 个节点中 {} 个渲染失败: {}", picked.size(), failed.size(),
                          hostlist::Compress(failed)));
    return Error::SilentExit(1);
  }
  printLine(fmt::format("✅ 模板渲染完成: {} 个节点", picked.size()));
  return {};
}

// The cluster's values (once a text has wanted the list of nodes whole,
// every node's record: tens of thousands of allocations for a large
// cluster) are left for the end of the process to take back at once rather
// than freed one by one when the action is done: the slot holds the last
// of them (a render in the same process frees the one before), reachable
// to the end, so a leak check does not count them.
void keepUntilExit(Value values) {
  static Value* const kept = new Value();
  *kept = std::move(values);
}

// Hands the cluster's values to keepUntilExit on every way out of the
// action, once nothing that refers to them is left.
struct KeptUntilExit {
  Value value;
  ~KeptUntilExit() { keepUntilExit(std::move(value)); }
};

}  // namespace

Error runRender(const RenderOptions& opts, Session& session) {
  const bool many = !opts.nodes.empty() || opts.all_nodes;
  if (many && util::Clean(opts.output) == "/")
    return Errorf("--nodes 和 --all-nodes 须用 -o/--output 指定输出目录（不能是 /）: 每个节点的文件写在 OUTPUT/节点名/ 下");

  Result<templating::Template> tmpl = loadTemplate(opts);
  if (!tmpl) return tmpl.error();

  const bool from_inventory = many || !opts.node.empty();
  Result<std::optional<Inventory>> inv = ReadInventory(session, from_inventory);
  if (!inv) return inv.error();
  templating::ClusterInfo cluster = clusterOf(opts, session);
  std::shared_ptr<templating::NodeList> listed = std::make_shared<templating::NodeList>();
  if (*inv) {
    listed = std::move((*inv)->nodes);
    cluster.Subnets = std::move((*inv)->subnets);
  }
  const templating::NodeList& nodes = *listed;
  // The cluster is converted once, however many nodes render; its list of
  // nodes makes a node's record when a text uses it.
  const KeptUntilExit kept{templating::ClusterValue(cluster, std::move(listed))};
  const Value& cluster_value = kept.value;

  if (many) {
    std::vector<size_t> picked;
    if (opts.all_nodes) {
      if (nodes.size() == 0) return Errorf("清单中没有节点");
      for (size_t i = 0; i < nodes.size(); ++i) picked.push_back(i);
    } else {
      Result<std::vector<size_t>> range = selectRange(opts.nodes, nodes);
      if (!range) return range.error();
      picked = std::move(*range);
    }
    return renderMany(*tmpl, opts, cluster_value, nodes, picked);
  }

  Value node;
  if (!opts.node.empty()) {
    size_t i = 0;
    while (i < nodes.size() && nodes.Hostname(i) != opts.node) ++i;
    if (i == nodes.size()) return Errorf("节点不存在: {}", opts.node);
    node = withFlags(nodes.Item(i), opts);
  } else {
    node = templating::NodeValue(flagNode(opts));
  }
  Result<RenderedStages> stages =
      tmpl->Render(templating::ContextOf(std::move(node), cluster_value));
  if (!stages) return Wrapf(stages.error(), "模板渲染失败: {}");
  Writing writing(opts);
  Error e = act(*stages, opts.output, writing);
  if (Error f = writing.Finish(); f && !e) e = f;
  if (e) return e;
  printLine("✅ 模板渲染完成");
  return {};
}

std::unique_ptr<cli::Command> newRenderCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>("render <template-name>", "渲染配置模板",
                                            "根据 YAML 模板和上下文变量生成配置文件或脚本");
  cmd->exact_args = 1;
  cmd->complete_args = completeTemplateNames;
  auto opts = std::make_shared<RenderOptions>();
  const RenderOptions defaults;
  cli::FlagSet& flags = cmd->Flags();
  flags.String(&opts->file, "file", 'f', defaults.file, "指定模板文件路径（覆盖默认查找）");
  flags.String(&opts->hostname, "hostname", 0, defaults.hostname, "节点主机名");
  flags.String(&opts->domain, "domain", 0, defaults.domain, "DNS 域名");
  flags.String(&opts->old_hostname, "old-hostname", 0, defaults.old_hostname, "旧主机名（用于迁移）");
  flags.String(&opts->ip, "ip", 0, defaults.ip, "节点 IP 地址");
  flags.String(&opts->cluster, "cluster", 0, defaults.cluster, "集群名称");
  flags.String(&opts->output, "output", 'o', defaults.output, "文件输出根目录");
  flags.String(&opts->node, "node", 0, defaults.node, "从节点清单渲染此节点（与节点参数同给时以参数为准）");
  flags.String(&opts->nodes, "nodes", 0, defaults.nodes, "渲染主机范围内的清单节点，如 node[01-16]（须同给 -o）");
  flags.Bool(&opts->all_nodes, "all-nodes", 0, defaults.all_nodes, "渲染清单中的所有节点（须同给 -o）");
  flags.Bool(&opts->dry_run, "dry-run", 0, defaults.dry_run, "只显示将创建、修改或不变的文件，不写入");
  flags.Bool(&opts->diff, "diff", 0, defaults.diff, "以统一差异格式显示将修改的内容");
  flags.Bool(&opts->backup, "backup", 0, defaults.backup, "修改文件前把旧内容备份到 /var/lib/talvex/backups");
  // One node from the flags, one from the inventory, or many: --hostname
  // and the other node flags override a --node's values, and name no node
  // of a range.
  cmd->MarkFlagsMutuallyExclusive({"node", "nodes", "all-nodes"});
  for (const char* many : {"nodes", "all-nodes"})
    for (const char* single : {"hostname", "ip", "old-hostname"}) cmd->MarkFlagsMutuallyExclusive({single, many});
  cmd->run = WithSession(session, [opts](cli::Command& c, const cli::Args& args, Session& s) -> Error {
    opts->name = args[0];
    const cli::FlagSet& set = c.Flags();
    auto given = [&](const char* name) { return set.Lookup(name)->changed; };
    // Without a node to render the refusal is the one a required
    // --hostname always gave.
    if (!given("hostname") && !given("node") && !given("nodes") && !given("all-nodes"))
      return Errorf("required flag(s) \"hostname\" not set");
    if (given("node") && opts->node.empty()) return Errorf("--node 的节点名不能为空");
    if (given("nodes") && opts->nodes.empty()) return Errorf("--nodes 的主机范围不能为空");
    for (const char* name : {"hostname", "ip", "domain", "old-hostname"})
      if (given(name)) opts->given.insert(name);
    return runRender(*opts, s);
  });

  cmd->man_files = Concat(ConfigSearchFiles(), {
      LogFileEntry(),
      {"/etc/auto.master", "Written by the built-in autofs template at this path whatever --output says, since the template gives it as an absolute path; only relative paths of a template are placed below the --output root."},
      {"/etc/auto.share", "Written by the built-in autofs template at this path whatever --output says (an absolute path, as for /etc/auto.master)."},
  });
  return cmd;
}

}  // namespace talvex::cmd::tmpl
