#include "yaml/yaml.h"

#include <libfyaml.h>

#include <memory>

#include "util/format.h"

namespace talvex::yaml {

Node::~Node() = default;

const Node* Node::Find(std::string_view key) const {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// Aliases are expanded by copying. The document's own nodes are bounded by
// its size; these bound what a small file of nested aliases can make us
// build (ten levels of ten-fold aliases would be ten billion nodes).
constexpr size_t kAliasNodeBudget = 100'000;
constexpr size_t kAliasByteBudget = 64 << 20;
constexpr int kMaxDepth = 200;

struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DocDeleter {
  fy_parser* parser;
  void operator()(fy_document* d) const { fy_parse_document_destroy(parser, d); }
};

void collectDiag(fy_diag*, void* user, const char* buf, size_t len) {
  static_cast<std::string*>(user)->append(buf, len);
}

// The first error line, without the trailing line break.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// "<input>:2:1: error: duplicate key" becomes "2:1: duplicate key".
std::string cleanMessage(std::string line) {
  if (line.rfind("<", 0) == 0) {
    const size_t close = line.find(">:");
    if (close != std::string::npos) line.erase(0, close + 2);
  }
  const size_t kind = line.find(" error: ");
  if (kind != std::string::npos) line.erase(kind, 7);
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  if (line.empty()) line = "invalid YAML";
  return line;
}

// Only text YAML allows reaches libfyaml: it can loop for ever on a
// directive line holding a byte that is not UTF-8 ("%\xbc"), and crash on
// some inputs holding control characters, which YAML forbids anyway.
Error checkText(std::string_view text) {
  int line = 1;
  int column = 1;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t c = util::DecodeRune(text, i, &len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
      return Errorf("{}:{}: invalid UTF-8", line, column);
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F ||
                         (c >= 0x80 && c <= 0x9F && c != 0x85) || c == 0xFFFE || c == 0xFFFF;
    if (control)
      return Errorf("{}:{}: control character U+{:04X} is not allowed", line, column,
                    static_cast<unsigned>(c));
    if (text[i] == '\n') {
      ++line;
      column = 0;
    }
    ++column;
    i += len;
  }
  return {};
}

// The start of the first scalar inside a node, keys included; collections
// carry no position of their own.
const fy_mark* firstMark(fy_node* fyn, int depth = 0) {
  if (!fyn || depth > kMaxDepth) return nullptr;
  if (fy_node_get_type(fyn) == FYNT_SCALAR) {
    fy_token* tok = fy_node_get_scalar_token(fyn);
    return tok ? fy_token_start_mark(tok) : nullptr;
  }
  void* iter = nullptr;
  if (fy_node_get_type(fyn) == FYNT_SEQUENCE) {
    while (fy_node* item = fy_node_sequence_iterate(fyn, &iter))
      if (const fy_mark* m = firstMark(item, depth + 1)) return m;
    return nullptr;
  }
  while (fy_node_pair* pair = fy_node_mapping_iterate(fyn, &iter)) {
    if (const fy_mark* m = firstMark(fy_node_pair_key(pair), depth + 1)) return m;
    if (const fy_mark* m = firstMark(fy_node_pair_value(pair), depth + 1)) return m;
  }
  return nullptr;
}

class Converter {
 public:
  Error Convert(fy_node* fyn, Node* out, int depth) {
    if (in_alias_ > 0 && ++alias_nodes_ > kAliasNodeBudget)
      return Error("document too large: aliases expand to too many nodes");
    if (depth > kMaxDepth) return Error("document nested too deeply");
    if (!fyn) return {};  // a missing value is null
    if (fy_node_is_alias(fyn)) {
      fy_node* target = fy_node_resolve_alias(fyn);
      if (!target) return Error("unknown alias");
      ++in_alias_;
      Error e = Convert(target, out, depth + 1);
      --in_alias_;
      return e;
    }
    SetPosition(fyn, out);
    size_t tag_len = 0;
    if (const char* tag = fy_node_get_tag(fyn, &tag_len)) out->tag.assign(tag, tag_len);
    switch (fy_node_get_type(fyn)) {
      case FYNT_SCALAR:
        if (in_alias_ > 0 && (alias_bytes_ += fy_node_get_scalar_length(fyn)) > kAliasByteBudget)
          return Error("document too large: aliases expand to too much text");
        return Scalar(fyn, out);
      case FYNT_SEQUENCE: {
        out->kind = Kind::Sequence;
        void* iter = nullptr;
        while (fy_node* item = fy_node_sequence_iterate(fyn, &iter)) {
          out->items.emplace_back();
          if (Error e = Convert(item, &out->items.back(), depth + 1)) return e;
        }
        return {};
      }
      case FYNT_MAPPING: {
        out->kind = Kind::Mapping;
        void* iter = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(fyn, &iter)) {
          fy_node* key = fy_node_pair_key(pair);
          Node key_node;
          if (Error e = Convert(key, &key_node, depth + 1)) return e;
          if (key_node.kind == Kind::Sequence || key_node.kind == Kind::Mapping) {
            // The usual cause is an unquoted "{{ ... }}".
            const fy_mark* m = firstMark(key);
            const std::string where = m ? fmt::format("{}:{}: ", m->line + 1, m->column + 1) : "";
            return Errorf("{}mapping key is not a scalar (a text that starts with '{{' or '[' "
                          "must be quoted or written as a block)", where);
          }
          out->pairs.emplace_back(std::move(key_node.text), Node{});
          if (Error e = Convert(fy_node_pair_value(pair), &out->pairs.back().second, depth + 1))
            return e;
        }
        return {};
      }
    }
    return {};
  }

 private:
  static void SetPosition(fy_node* fyn, Node* out) {
    fy_token* tok = fy_node_get_scalar_token(fyn);
    if (!tok) return;
    if (const fy_mark* m = fy_token_start_mark(tok)) {
      out->line = m->line + 1;
      out->column = m->column + 1;
    }
  }

  static Error Scalar(fy_node* fyn, Node* out) {
    size_t len = 0;
    const char* text = fy_node_get_scalar(fyn, &len);
    if (text) out->text.assign(text, len);
    switch (fy_node_get_style(fyn)) {
      case FYNS_SINGLE_QUOTED: out->style = Style::SingleQuoted; break;
      case FYNS_DOUBLE_QUOTED: out->style = Style::DoubleQuoted; break;
      case FYNS_LITERAL: out->style = Style::Literal; break;
      case FYNS_FOLDED: out->style = Style::Folded; break;
      default: out->style = Style::Plain; break;
    }
    const bool null_word = out->text.empty() || out->text == "~" || out->text == "null" ||
                           out->text == "Null" || out->text == "NULL";
    if ((out->style == Style::Plain && out->tag.empty() && null_word) || out->tag == "!!null" ||
        out->tag == "tag:yaml.org,2002:null") {
      out->kind = Kind::Null;
      out->text.clear();
    } else {
      out->kind = Kind::Scalar;
    }
    return {};
  }

  int in_alias_ = 0;          // inside how many alias expansions
  size_t alias_nodes_ = 0;    // nodes copied for aliases
  size_t alias_bytes_ = 0;    // scalar bytes copied for aliases
};

}  // namespace

Result<Node> Parse(std::string_view text) {
  if (Error e = checkText(text)) return e;
  std::string messages;
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = collectDiag;
  dcfg.user = &messages;
  dcfg.level = FYET_ERROR;
  dcfg.colorize = false;
  dcfg.show_source = false;
  dcfg.show_position = true;
  dcfg.show_type = false;
  dcfg.show_module = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) return Error("cannot create the YAML parser");

  fy_parse_cfg cfg = {};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_AUTO);
  cfg.diag = diag.get();
  // libfyaml reads some tokens (the number in an alias such as "*/0") with
  // strtol, which runs past the end of text that is not NUL-terminated. The
  // parser refers to the text until it is destroyed, so it must outlive it.
  const std::string owned(text);
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), owned.c_str(), owned.size()) != 0)
    return Error("cannot create the YAML parser");
  // A stream with no document (empty, or only comments) is no error.
  std::unique_ptr<fy_document, DocDeleter> doc(fy_parse_load_document(parser.get()), DocDeleter{parser.get()});
  if (fy_diag_got_error(diag.get()) || fy_parser_get_stream_error(parser.get())) {
    // libfyaml 0.7 can crash while tearing down a parser that met some
    // malformed input (found by fuzzing); after an error its memory is left
    // to the end of this short process instead.
    doc.release();
    parser.release();
    return Error(cleanMessage(firstLine(messages)));
  }
  if (!doc) return Node{};
  Node root;
  Converter conv;
  if (Error e = conv.Convert(fy_document_root(doc.get()), &root, 0)) return e;
  return root;
}

}  // namespace talvex::yaml
