// Template files: YAML read leniently into Template records.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "templating/loader.h"
#include "util/format.h"
#include "util/fs.h"
#include "yaml/yaml.h"

namespace talvex::templating {

namespace {

std::string_view kindName(const yaml::Node& n) {
  switch (n.kind) {
    case yaml::Kind::Null: return "null";
    case yaml::Kind::Scalar: return "a scalar";
    case yaml::Kind::Sequence: return "a sequence";
    case yaml::Kind::Mapping: return "a mapping";
  }
  return "?";
}

// "3:7: stages: expected ..., found a scalar": the position is known for
// scalars only, so the message also names the place by its keys.
Error mismatch(const yaml::Node& n, std::string_view where, std::string_view expected) {
  if (n.line > 0)
    return Errorf("{}:{}: {}: expected {}, found {}", n.line, n.column, where, expected, kindName(n));
  return Errorf("{}: expected {}, found {}", where, expected, kindName(n));
}

size_t leadingSpaces(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool blank(std::string_view line) { return leadingSpaces(line) == line.size(); }

class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  Error Read(yaml::Node& root, Template* out) {
    if (root.IsNull()) return {};
    if (!root.IsMapping()) return mismatch(root, "the template", "a mapping");
    for (auto& [key, value] : root.pairs) {
      if (key == "description") {
        if (Error e = text(value, "description", &out->Description, nullptr)) return e;
      } else if (key == "copyright") {
        if (Error e = text(value, "copyright", &out->Copyright, nullptr)) return e;
      } else if (key == "stages") {
        if (Error e = stages(value, out)) return e;
      }
    }
    return {};
  }

 private:
  Error stages(yaml::Node& n, Template* out) {
    if (n.IsNull()) return {};
    if (!n.IsMapping()) return mismatch(n, "stages", "a mapping of stage names to steps");
    for (auto& [name, value] : n.pairs) {
      std::vector<Step>& steps = out->Stages[name];
      const std::string where = "stage " + name;
      if (value.IsNull()) continue;
      if (!value.IsSequence()) return mismatch(value, where, "a sequence of steps");
      steps.reserve(value.items.size());
      for (yaml::Node& item : value.items) {
        steps.emplace_back();
        const std::string step_where = where + ", step " + std::to_string(steps.size());
        if (Error e = readStep(item, step_where, &steps.back())) return e;
      }
    }
    return {};
  }

  Error readStep(yaml::Node& n, const std::string& where, Step* step) {
    if (n.IsNull()) return {};
    if (!n.IsMapping()) return mismatch(n, where, "a mapping");
    for (auto& [key, value] : n.pairs) {
      Error e;
      if (key == "type") {
        e = text(value, where + ", type", &step->Type, nullptr);
      } else if (key == "path") {
        e = text(value, where + ", path", &step->Path, &step->PathPos);
      } else if (key == "content") {
        e = text(value, where + ", content", &step->Content, &step->ContentPos);
      } else if (key == "condition") {
        e = text(value, where + ", condition", &step->Condition, &step->ConditionPos);
      } else if (key == "marker") {
        e = text(value, where + ", marker", &step->Marker, nullptr);
      } else if (key == "validate") {
        e = text(value, where + ", validate", &step->Validate, &step->ValidatePos);
      } else if (key == "foreach") {
        e = text(value, where + ", foreach", &step->Foreach, nullptr);
      }
      if (e) return e;
    }
    return {};
  }

  // Moves the text out of the tree: a large template is held once, not twice.
  Error text(yaml::Node& n, std::string_view where, std::string* out, TextPos* pos) {
    if (n.IsNull()) {
      out->clear();
      return {};
    }
    if (!n.IsScalar()) return mismatch(n, where, "a text");
    if (pos) *pos = position(n);
    const bool drop_break = clipAddedBreak(n);
    *out = std::move(n.text);
    if (drop_break) out->pop_back();
    return {};
  }

  // A literal or folded block that "clips" keeps the line break after its
  // last line, and adds none where the file ends without one; libfyaml adds
  // it anyway. The built-in template relies on the rule for its last script.
  bool clipAddedBreak(const yaml::Node& n) {
    const bool literal = n.style == yaml::Style::Literal;
    if ((!literal && n.style != yaml::Style::Folded) || n.line <= 1 || n.text.empty() || n.text.back() != '\n')
      return false;
    if (source_.empty() || source_.back() == '\n' || source_.back() == '\r') return false;
    if (!runsToEnd(n)) return false;
    // The header line ends with the indicator: "|", ">2", "|-", ">+2", then
    // perhaps a comment. Only the clipping form is affected.
    std::string_view indicator = blockIndicator(sourceLine(n.line - 1));
    return !indicator.empty() && indicator[0] == (literal ? '|' : '>') &&
           indicator.find_first_of("+-") == std::string_view::npos;
  }

  // Whether a block's last line is the file's last: no line after its start
  // is indented less than the block (which would end it), and the last one
  // holds text, so no line break follows it.
  bool runsToEnd(const yaml::Node& n) {
    const size_t indent = static_cast<size_t>(blockIndent(n));
    sourceLine(1);  // builds the index
    const int last = static_cast<int>(line_starts_.size());
    for (int i = n.line; i <= last; ++i) {
      std::string_view line = sourceLine(i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!blank(line) && leadingSpaces(line) < indent) return false;
    }
    return !blank(sourceLine(last));
  }

  // The block indicator on a header line such as "  content: |+2 # note":
  // the first word made of "|" or ">" and digits, "+" and "-" that ends the
  // line or comes before a comment. Empty when there is none.
  static std::string_view blockIndicator(std::string_view header) {
    std::vector<std::string_view> words;
    for (size_t i = 0; i < header.size();) {
      while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
      const size_t start = i;
      while (i < header.size() && header[i] != ' ' && header[i] != '\t') ++i;
      if (i > start) words.push_back(header.substr(start, i - start));
    }
    for (size_t k = 0; k < words.size(); ++k) {
      const std::string_view w = words[k];
      if ((w[0] != '|' && w[0] != '>') || w.find_first_not_of("0123456789+-", 1) != std::string_view::npos)
        continue;
      if (k + 1 == words.size() || words[k + 1][0] == '#') return w;
    }
    return {};
  }

  TextPos position(const yaml::Node& n) {
    TextPos pos;
    pos.line = n.line;
    pos.column = n.column;
    if (n.line <= 0) return pos;
    if (n.style == yaml::Style::Literal || n.style == yaml::Style::Folded) {
      pos.indent = blockIndent(n);
      pos.column = pos.indent + 1;
      if (n.style == yaml::Style::Literal) {
        pos.literal = true;
        return pos;
      }
    }
    // How much of the text's first line stands unchanged in the file, from
    // the text's first column on (escapes and folding end it).
    const std::string_view file_line = sourceLine(n.line);
    const size_t from = std::min(byteOfColumn(file_line, pos.column), file_line.size());
    const std::string_view rest = file_line.substr(from);
    size_t same = 0;
    while (same < rest.size() && same < n.text.size() && rest[same] == n.text[same] && n.text[same] != '\n')
      ++same;
    pos.verbatim = same;
    return pos;
  }

  // A block's indentation is what the file's line has in front of the
  // text's own line; the first non-blank line shows it.
  int blockIndent(const yaml::Node& n) {
    std::string_view text = n.text;
    for (int i = 0; !text.empty(); ++i) {
      const size_t nl = text.find('\n');
      const std::string_view line = text.substr(0, nl);
      if (!blank(line)) {
        const size_t file_lead = leadingSpaces(sourceLine(n.line + i));
        const size_t own_lead = leadingSpaces(line);
        return file_lead >= own_lead ? static_cast<int>(file_lead - own_lead) : 0;
      }
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    return 0;
  }

  // The byte at which a 1-based column (counted in characters) begins.
  static size_t byteOfColumn(std::string_view line, int column) {
    size_t byte = 0;
    for (int c = 1; c < column && byte < line.size(); ++c) {
      size_t len = 1;
      util::DecodeRune(line, byte, &len);
      byte += len;
    }
    return byte;
  }

  // The 1-based line `number` of the source, without its line break.
  std::string_view sourceLine(int number) {
    if (line_starts_.empty()) {
      line_starts_.push_back(0);
      const char* const begin = source_.data();
      const char* const end = begin + source_.size();
      for (const char* p = begin; p < end;) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
        line_starts_.push_back(static_cast<size_t>(p - begin));
      }
    }
    if (number < 1 || static_cast<size_t>(number) > line_starts_.size()) return {};
    const size_t start = line_starts_[number - 1];
    const size_t end = static_cast<size_t>(number) < line_starts_.size() ? line_starts_[number] - 1
                                                                         : source_.size();
    return source_.substr(start, end - start);
  }

  std::string_view source_;
  std::vector<size_t> line_starts_;
};

}  // namespace

namespace {

// The YAML layer reads a std::string where it stands (a file's text is
// held once); other texts it copies.
Result<Template> parseText(const std::string& text) {
  Result<yaml::Node> root = yaml::Parse(text);
  if (!root) return root.error();
  Template tmpl;
  Reader reader(text);
  if (Error e = reader.Read(*root, &tmpl)) return e;
  return tmpl;
}

}  // namespace

Result<Template> ParseTemplate(std::string_view text) { return parseText(std::string(text)); }

Result<Template> LoadTemplate(const std::string& path) {
  // Parsing holds the text and the tree read from it; past this size a template is
  // a mistake (a device, a log file) rather than a node's configuration.
  constexpr size_t kMaxTemplateSize = size_t{256} << 20;
  Result<std::string> data = util::ReadFile(path, kMaxTemplateSize);
  if (!data) return Wrapf(data.error(), "无法读取模板文件 {}: {}", path);
  Result<Template> tmpl = parseText(*data);
  if (!tmpl) return Wrapf(tmpl.error(), "YAML 解析失败: {}");
  return tmpl;
}

}  // namespace talvex::templating
