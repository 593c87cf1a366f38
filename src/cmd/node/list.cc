/*
 * Lists nodes in nine columns, as a table, JSON, YAML or CSV. runList parses the format and range
 * first, then opens the database and turns each NodeSummary into a row through rowOf. The whole
 * inventory as JSON goes row by row through JSONStream; the other cases gather a tabular::Table
 * and write it in one piece. JSONStream has to match the layout of the table writer's JSON, so a
 * change to one needs the same change in the other.
 */
#include "cmd/node/list.h"

#include <memory>
#include <utility>
#include <vector>

#include "cmd/man_sections.h"
#include "cmd/node/inventory.h"
#include "cmd/node/node.h"
#include "inventory/store.h"
#include "log/logger.h"
#include "tabular/format.h"
#include "tabular/json.h"

namespace talvex::cmd::node {

namespace inv = talvex::inventory;
using tabular::Value;

namespace {

// The order must match the columns set in runList, since values and column names are paired by
// position.
std::vector<Value> rowOf(const inv::NodeSummary& s) {
  return {Value::Text(s.node.name), Value::TextOrNull(s.ip),   Value::TextOrNull(s.mac),
          Value::TextOrNull(s.subnet), Value::Int(s.node.cpus), Value::Int(s.node.rack),
          Value::Int(s.node.rank),     Value::TextOrNull(s.node.arch), Value::TextOrNull(s.node.os)};
}

// The JSON of the whole inventory, written as the rows are read: what
// tabular::WriteJSON makes of the table, at the memory of one chunk.
class JSONStream {
 public:
  // Keys are escaped and indented once here and not again for each row.
  JSONStream(std::FILE* out, const std::vector<std::string>& columns) : out_(out) {
    for (const std::string& c : columns) keys_.push_back("    " + tabular::JSONString(c) + ": ");
  }

  // The separator goes before a row, so no trailing comma ever has to be removed: the first row
  // opens with "[", later ones with ",". A row may hold no more values than there are columns,
  // because keys_ is indexed by the value's position.
  Error Row(const std::vector<Value>& row) {
    buf_ += rows_++ == 0 ? "[\n  {" : ",\n  {";
    for (size_t i = 0; i < row.size(); ++i) {
      buf_ += i == 0 ? "\n" : ",\n";
      buf_ += keys_[i];
      const Value& v = row[i];
      switch (v.kind()) {
        case Value::Kind::Int: buf_ += std::to_string(v.AsInt()); break;
        case Value::Kind::Text: buf_ += tabular::JSONString(v.AsText()); break;
        default: buf_ += "null"; break;
      }
    }
    buf_ += "\n  }";
    // Text gathers in buf_ until it reaches 65536 bytes, so that small rows share one write.
    if (buf_.size() < (1 << 16)) return {};
    Error e = inventory_cmd::WriteOut(out_, buf_);
    buf_.clear();
    return e;
  }

  // To be called once, after the last row: it closes the array and writes what buf_ still holds.
  // With no rows the whole output is "[]".
  Error End() {
    buf_ += rows_ == 0 ? "[]\n" : "\n]\n";
    return inventory_cmd::WriteOut(out_, buf_);
  }

 private:
  std::FILE* out_;
  std::vector<std::string> keys_;
  std::string buf_;
  size_t rows_ = 0;
};

}  // namespace

Error runList(const ListOptions& opts, Session& session) {
  Result<tabular::Format> format = tabular::ParseFormat(opts.format);
  if (!format) return format.error();
  Result<std::vector<std::string>> expanded = inventory_cmd::ExpandOptionalRange(opts.range);
  if (!expanded) return expanded.error();
  const std::vector<std::string>& names = *expanded;
  Result<db::Connection*> conn = inventory_cmd::OpenInventory(session);
  if (!conn) return conn.error();
  inv::Store store(**conn);

  tabular::Table table;
  table.columns = {"name", "ip", "mac", "subnet", "cpus", "rack", "rank", "arch", "os"};
  if (opts.range.empty() && *format == tabular::Format::JSON) {
    // The one list that can be the whole inventory in a script's pipe.
    JSONStream json(opts.out, table.columns);
    // An error part-way leaves the chunks already written in the output, without the closing
    // bracket.
    if (Error e = store.ForEachNode([&json](const inv::NodeSummary& s) { return json.Row(rowOf(s)); })) return e;
    return json.End();
  }
  if (opts.range.empty()) {
    Error e = store.ForEachNode([&table](const inv::NodeSummary& s) -> Error {
      table.rows.push_back(rowOf(s));
      return {};
    });
    if (e) return e;
  } else {
    Result<std::vector<inv::NodeSummary>> listed = store.ListNodes(names);
    if (!listed) return listed.error();
    table.rows.reserve(listed->size());
    for (const inv::NodeSummary& s : *listed) table.rows.push_back(rowOf(s));
  }
  // Only the table format answers an empty result with a message; the others still go through the
  // writer, so a script gets its document.
  if (*format == tabular::Format::Table && table.rows.empty()) {
    log::Info(opts.range.empty() ? "数据库中还没有节点" : "范围内没有节点");
    return {};
  }
  return inventory_cmd::WriteOut(opts.out, tabular::Write(table, *format));
}

std::unique_ptr<cli::Command> NewListCmd(const std::shared_ptr<SessionSlot>& session) {
  auto cmd = std::make_unique<cli::Command>(
      "list [range]", "列出节点",
      "每个节点一行: 名称、第一个网络接口的地址、MAC 和子网、CPU 核数、机柜、位置、架构、系统。\n\n"
      "示例:\n"
      "  talvex node list\n"
      "  talvex node list cn[01-04] -o json");
  cmd->annotations["document-format"] = "format";
  auto opts = std::make_shared<ListOptions>();
  cmd->Flags().String(&opts->format, "format", 'o', "table", "输出格式: table/json/yaml/csv")->value_choices = {
      "table", "json", "yaml", "csv"};
  cmd->run = WithSession(session, [opts](cli::Command&, const cli::Args& args, Session& s) -> Error {
    if (args.size() > 1) return Errorf("accepts at most 1 arg(s), received {}", args.size());
    opts->range = args.empty() ? "" : args[0];
    return runList(*opts, s);
  });
  cmd->man_files = Concat(ConfigSearchFiles(), {LogFileEntry(), DatabaseFileEntry()});
  return cmd;
}

}  // namespace talvex::cmd::node
