/*
 * Reads a whole YAML or CSV document and stores its nodes in the inventory. runImport takes the
 * text from a file, or from standard input through readAll, picks the parser by how the text
 * begins, and fills one InventoryDoc either way. The database is opened only after the document
 * has parsed and holds a node, and a single ImportNodes call then writes subnets and nodes.
 * Closing the inventory and logging the result follow success only.
 */
#include "cmd/node/import.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "cmd/node/record_doc.h"
#include "hostlist/compress.h"
#include "inventory/store.h"
#include "log/logger.h"
#include "util/fs.h"
#include "yaml/yaml.h"

namespace talvex::cmd::node {

namespace {

// The most an import reads: far above any cluster's inventory, and a
// bound on what a wrong file (a disk image) can make the command hold.
constexpr size_t kMaxImport = size_t{1} << 30;

// Reads fd to its end. The limit is tested after each append, so out can pass kMaxImport by at
// most one 65536-byte buffer before the input is refused.
Result<std::string> readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal can interrupt read before any data arrives; that is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::SysError("read", "标准输入", errno);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxImport) return Errorf("导入内容过大 (超过 {} 字节)", kMaxImport);
  }
}

// A CSV export starts with its header line; anything else is read as YAML.
bool isCSV(const std::string& text) { return text.starts_with("name,cpus,"); }

}  // namespace

Error runImport(const ImportOptions& opts, Session& session) {
  const bool from_stdin = opts.file == "-";
  const std::string shown = from_stdin ? "标准输入" : opts.file;
  Result<std::string> text = from_stdin ? readAll(opts.input_fd) : util::ReadFile(opts.file, kMaxImport);
  if (!text) return Wrapf(text.error(), "读取导入文件失败: {}");

  inventory_cmd::InventoryDoc doc;
  // The content decides, not the file name, so standard input works the same way. CSV carries no
  // subnets, so doc.subnets stays empty on this path.
  if (isCSV(*text)) {
    Result<std::vector<inventory::NodeRecord>> nodes = inventory_cmd::ReadNodesCSV(*text, shown);
    if (!nodes) return nodes.error();
    doc.nodes = std::move(*nodes);
  } else {
    Result<yaml::Node> root = yaml::Parse(*text);
    if (!root) return Errorf("{}: {}", shown, root.error().message());
    Result<inventory_cmd::InventoryDoc> read = inventory_cmd::ReadInventory(*root, shown);
    if (!read) return read.error();
    doc = std::move(*read);
  }
  // A document with subnets alone is refused here as well.
  if (doc.nodes.empty()) return Errorf("{} 中没有节点", shown);

  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inventory::Store store(**conn);
  if (Error e = store.ImportNodes(doc.subnets, doc.nodes, opts.update)) return Wrapf(e, "导入失败, 未做任何修改: {}");
  inventory_cmd::CloseInventory(session);

  std::vector<std::string> names;
  names.reserve(doc.nodes.size());
  for (const inventory::NodeRecord& r : doc.nodes) names.push_back(r.node.name);
  // Taken before the call below, whose arguments move names away.
  const size_t count = names.size();
  log::Infof("✅ 已导入 {} 个节点: {}", count, hostlist::Compress(std::move(names)));
  return {};
}

std::unique_ptr<cli::Command> NewImportCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "import <file>", "导入节点",
      "导入 node export 写出的 YAML 或 CSV 文件（- 表示标准输入）。全部导入或全部不导入: \n"
      "任何一行有误都会报告文件、行号和字段, 不写入任何内容。已存在的节点默认拒绝, --update 时整体替换。\n\n"
      "示例:\n"
      "  talvex node import /root/nodes.yaml\n"
      "  talvex node import --update - < nodes.csv");
  cmd->exact_args = 1;
  cmd->annotations["require-root"] = "true";
  auto opts = std::make_shared<ImportOptions>();
  cmd->Flags().Bool(&opts->update, "update", 0, false, "整体替换已存在的节点");
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) {
    opts->file = args[0];
    return runImport(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
