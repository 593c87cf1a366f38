#include "yaml/yaml.h"

#include <libfyaml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "util/format.h"
#include "yaml/readers.h"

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
constexpr size_t kEventDepth = 48;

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

struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

// One libfyaml parser on a text, its error messages collected. libfyaml
// reads some tokens (the number in an alias such as "*/0") with strtol,
// which runs past the end of text that is not NUL-terminated, hence a
// std::string's text; the parser refers to it until it is destroyed, so the
// string must outlive the parser.
class FyParser {
 public:
  explicit FyParser(const std::string& text) {
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    dcfg.output_fn = collectDiag;
    dcfg.user = &messages_;
    dcfg.level = FYET_ERROR;
    dcfg.colorize = false;
    dcfg.show_source = false;
    dcfg.show_position = true;
    dcfg.show_type = false;
    dcfg.show_module = false;
    diag_.reset(fy_diag_create(&dcfg));
    if (!diag_) return;
    fy_parse_cfg cfg = {};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_AUTO);
    cfg.diag = diag_.get();
    parser_.reset(fy_parser_create(&cfg));
    if (parser_ && fy_parser_set_string(parser_.get(), text.c_str(), text.size()) != 0)
      parser_.reset();
  }

  fy_parser* get() const { return parser_.get(); }
  bool Failed() const {
    return fy_diag_got_error(diag_.get()) || fy_parser_get_stream_error(parser_.get());
  }
  std::string Message() const { return cleanMessage(firstLine(messages_)); }

  // libfyaml 0.7 can crash while tearing down a parser that met some
  // malformed input (found by fuzzing); after an error its memory is left
  // to the end of this short process instead.
  void Abandon() { (void)parser_.release(); }

 private:
  std::string messages_;
  std::unique_ptr<fy_diag, DiagDeleter> diag_;
  std::unique_ptr<fy_parser, ParserDeleter> parser_;
};

// Where a byte stands, as the messages count: the line, and the column in
// characters (a line break ends a line; a carriage return does not).
std::pair<int, int> lineAndColumn(std::string_view text, size_t at) {
  int line = 1;
  size_t start = 0;
  for (const char* p = text.data();;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(text.data() + at - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    start = static_cast<size_t>(p - text.data());
  }
  int column = 1;
  for (size_t i = start; i < at; ++column) {
    size_t len = 1;
    util::DecodeRune(text, i, &len);
    i += len;
  }
  return {line, column};
}

constexpr uint64_t kEveryByte = 0x0101010101010101;

// Whether eight bytes may hold something other than printable ASCII: a byte
// from 0x80 on, below 0x20 (line breaks and tabs too), or 0x7F. The test may
// say yes for bytes that are fine, never no for one that is not.
bool mayNeedLook(uint64_t w) {
  const uint64_t high = kEveryByte * 0x80;
  const uint64_t below_space = (w - kEveryByte * 0x20) & ~w;
  const uint64_t del = w ^ (kEveryByte * 0x7F);
  const uint64_t is_del = (del - kEveryByte) & ~del;
  return ((w | below_space | is_del) & high) != 0;
}

// Only text YAML allows reaches libfyaml: it can loop for ever on a
// directive line holding a byte that is not UTF-8 ("%\xbc"), and crash on
// some inputs holding control characters, which YAML forbids anyway.
// Templates are mostly ASCII: eight bytes at a time are let through when
// they are all printable, and only the rest is decoded.
}  // namespace

namespace internal {

Error CheckText(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t stop = n;
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (!mayNeedLook(w)) {
        i += 8;
        continue;
      }
      stop = i + 8;
    }
    // A rune begun here may end past `stop`; the next round starts after it.
    while (i < stop) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if (b >= 0x20 && b < 0x7F) {
        ++i;
        continue;
      }
      size_t len = 1;
      const char32_t c = b < 0x80 ? b : util::DecodeRune(text, i, &len);
      if (c == 0xFFFD && len == 1 && b >= 0x80) {
        const auto [line, column] = lineAndColumn(text, i);
        return Errorf("{}:{}: invalid UTF-8", line, column);
      }
      const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F ||
                           (c >= 0x80 && c <= 0x9F && c != 0x85) || c == 0xFFFE || c == 0xFFFF;
      if (control) {
        const auto [line, column] = lineAndColumn(text, i);
        return Errorf("{}:{}: control character U+{:04X} is not allowed", line, column,
                      static_cast<unsigned>(c));
      }
      i += len;
    }
  }
  return {};
}

}  // namespace internal

namespace {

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

// A scalar's text and kind: plain null words, and anything tagged null,
// are Null; everything else is text as written.
void setScalar(const char* text, size_t len, Style style, Node* out) {
  if (text) out->text.assign(text, len);
  out->style = style;
  const bool null_word = out->text.empty() || out->text == "~" || out->text == "null" ||
                         out->text == "Null" || out->text == "NULL";
  if ((style == Style::Plain && out->tag.empty() && null_word) || out->tag == "!!null" ||
      out->tag == "tag:yaml.org,2002:null") {
    out->kind = Kind::Null;
    out->text.clear();
  } else {
    out->kind = Kind::Scalar;
  }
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
    Style style = Style::Plain;
    switch (fy_node_get_style(fyn)) {
      case FYNS_SINGLE_QUOTED: style = Style::SingleQuoted; break;
      case FYNS_DOUBLE_QUOTED: style = Style::DoubleQuoted; break;
      case FYNS_LITERAL: style = Style::Literal; break;
      case FYNS_FOLDED: style = Style::Folded; break;
      default: break;
    }
    setScalar(text, len, style, out);
    return {};
  }

  int in_alias_ = 0;          // inside how many alias expansions
  size_t alias_nodes_ = 0;    // nodes copied for aliases
  size_t alias_bytes_ = 0;    // scalar bytes copied for aliases
};

}  // namespace

namespace internal {

Result<Node> ReadDocument(const std::string& text) {
  FyParser parser(text);
  if (!parser.get()) return Error("cannot create the YAML parser");
  struct DocDeleter {
    fy_parser* parser;
    void operator()(fy_document* d) const { fy_parse_document_destroy(parser, d); }
  };
  // A stream with no document (empty, or only comments) is no error.
  std::unique_ptr<fy_document, DocDeleter> doc(fy_parse_load_document(parser.get()),
                                               DocDeleter{parser.get()});
  if (parser.Failed()) {
    (void)doc.release();
    parser.Abandon();
    return Error(parser.Message());
  }
  if (!doc) return Node{};
  Node root;
  Converter conv;
  if (Error e = conv.Convert(fy_document_root(doc.get()), &root, 0)) return e;
  return root;
}

namespace {

// Builds the tree from the parser's events, without libfyaml's document:
// no node of libfyaml outlives its event. What this cannot reproduce as the
// document way does (its messages, duplicate keys as libfyaml compares
// them, aliases and their bounds, keys that are collections, deep nesting)
// it leaves to that way, by answering Fallback.
class EventReader {
 public:
  enum class Outcome { Done, Fallback, Failed };

  explicit EventReader(fy_parser* parser) : parser_(parser) {}

  Outcome Run(Node* root) {
    for (;;) {
      fy_event* event = fy_parser_parse(parser_);
      if (!event) return Outcome::Failed;
      const fy_event_type type = event->type;
      Outcome outcome = Outcome::Done;
      bool more = true;
      switch (type) {
        case FYET_STREAM_START:
        case FYET_DOCUMENT_START: break;
        case FYET_DOCUMENT_END:
        case FYET_STREAM_END: more = false; break;
        default: more = Take(event, root, &outcome); break;
      }
      fy_parser_event_free(parser_, event);
      if (!more) return outcome;
    }
  }

  // Reads the rest of the document, so that the parser ends in a state the
  // document way would also leave it in; false when that meets an error.
  bool Drain() {
    for (;;) {
      fy_event* event = fy_parser_parse(parser_);
      if (!event) return false;
      const fy_event_type type = event->type;
      fy_parser_event_free(parser_, event);
      if (type == FYET_DOCUMENT_END || type == FYET_STREAM_END) return true;
    }
  }

 private:
  struct Frame {
    Node* node;
    bool want_key = true;  // a mapping whose next node is a key
    Node key;
  };

  // One event inside the document; false when reading stops (*outcome says why).
  bool Take(fy_event* event, Node* root, Outcome* outcome) {
    if (event->type == FYET_SEQUENCE_END || event->type == FYET_MAPPING_END) {
      if (stack_.empty()) return fail(outcome);
      Node* done = stack_.back().node;
      stack_.pop_back();
      if (done->kind == Kind::Mapping && hasSameKeys(*done)) return fallback(outcome);
      return finished(outcome);
    }
    // A node: libfyaml's document refuses 64 nested collections ("Max depth
    // (64) exceeded"), and the converter anything deeper than kMaxDepth;
    // deep texts are left to them, well before either.
    if (stack_.size() >= kEventDepth) return fallback(outcome);
    Node* out = root;
    bool is_key = false;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.node->kind == Kind::Sequence) {
        out = &parent.node->items.emplace_back();
      } else if (parent.want_key) {
        parent.key = Node{};
        out = &parent.key;
        is_key = true;
      } else {
        out = &parent.node->pairs.back().second;
      }
    } else if (root_taken_) {
      return fail(outcome);
    }
    switch (event->type) {
      case FYET_SCALAR: {
        fy_token* value = event->scalar.value;
        if (const fy_mark* m = value ? fy_token_start_mark(value) : nullptr) {
          out->line = m->line + 1;
          out->column = m->column + 1;
        }
        setTag(event->scalar.tag, out);
        size_t len = 0;
        const char* text = value ? fy_token_get_text(value, &len) : nullptr;
        setScalar(text, len, styleOf(value), out);
        if (is_key) {
          Frame& parent = stack_.back();
          parent.node->pairs.emplace_back(std::move(out->text), Node{});
          parent.want_key = false;
          return true;
        }
        return finished(outcome);
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        if (is_key) return fallback(outcome);
        const bool sequence = event->type == FYET_SEQUENCE_START;
        setTag(sequence ? event->sequence_start.tag : event->mapping_start.tag, out);
        out->kind = sequence ? Kind::Sequence : Kind::Mapping;
        stack_.push_back(Frame{out});
        if (stack_.size() == 1) root_taken_ = true;
        return true;
      }
      default:  // an alias: the document way expands it within its bounds
        return fallback(outcome);
    }
  }

  // A node is complete: its parent mapping wants a key next, and the
  // document ends with the root.
  bool finished(Outcome* outcome) {
    if (stack_.empty()) {
      root_taken_ = true;
      return true;
    }
    stack_.back().want_key = true;
    (void)outcome;
    return true;
  }

  static bool fallback(Outcome* outcome) {
    *outcome = Outcome::Fallback;
    return false;
  }
  static bool fail(Outcome* outcome) {
    *outcome = Outcome::Failed;
    return false;
  }

  static void setTag(fy_token* tag, Node* out) {
    size_t len = 0;
    if (const char* text = tag ? fy_token_get_text(tag, &len) : nullptr) out->tag.assign(text, len);
  }

  static Style styleOf(fy_token* value) {
    switch (value ? fy_token_scalar_style(value) : FYSS_PLAIN) {
      case FYSS_SINGLE_QUOTED: return Style::SingleQuoted;
      case FYSS_DOUBLE_QUOTED: return Style::DoubleQuoted;
      case FYSS_LITERAL: return Style::Literal;
      case FYSS_FOLDED: return Style::Folded;
      default: return Style::Plain;
    }
  }

  // Keys whose texts are the same: libfyaml may count them as one key
  // given twice, and its message is the document way's.
  static bool hasSameKeys(const Node& mapping) {
    const auto& pairs = mapping.pairs;
    if (pairs.size() <= 8) {
      for (size_t i = 0; i < pairs.size(); ++i)
        for (size_t j = i + 1; j < pairs.size(); ++j)
          if (pairs[i].first == pairs[j].first) return true;
      return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(pairs.size());
    for (const auto& pair : pairs) keys.emplace_back(pair.first);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  fy_parser* parser_;
  std::vector<Frame> stack_;
  bool root_taken_ = false;
};

}  // namespace

std::optional<Node> ReadEvents(const std::string& text) {
  FyParser parser(text);
  if (!parser.get()) return std::nullopt;
  EventReader reader(parser.get());
  Node root;
  const EventReader::Outcome outcome = reader.Run(&root);
  if (outcome == EventReader::Outcome::Done && !parser.Failed()) return root;
  if (outcome != EventReader::Outcome::Fallback || !reader.Drain() || parser.Failed())
    parser.Abandon();
  return std::nullopt;
}

}  // namespace internal

Result<Node> Parse(const std::string& text) {
  if (Error e = internal::CheckText(text)) return e;
  if (std::optional<Node> root = internal::ReadEvents(text)) return std::move(*root);
  return internal::ReadDocument(text);
}

Result<Node> Parse(std::string_view text) { return Parse(std::string(text)); }

Result<Node> Parse(const char* text) { return Parse(std::string(text)); }

}  // namespace talvex::yaml
