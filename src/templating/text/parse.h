// Builds the parse trees of one template text: the text itself under its
// own name plus every {{define}} and {{block}} in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "templating/text/lex.h"
#include "templating/text/node.h"

namespace talvex::templating::text {

// The trees of one text and the memory they live in.
struct TreeSet {
  explicit TreeSet(size_t size_hint) : arena(size_hint) {}
  std::pmr::monotonic_buffer_resource arena;
  std::deque<Value> literals;  // what the literal nodes point at
  std::map<std::string, Tree, std::less<>> trees;
  // The field steps of the trees are numbered 0 to field_steps - 1
  // (FieldStep::id), one number each.
  uint32_t field_steps = 0;
};

// Deeper nesting of if/with/range/define/block and parentheses than this is
// refused, so that neither parsing nor executing can exhaust the stack.
inline constexpr int kMaxParseDepth = 100;

struct ParseFailure {
  size_t pos = 0;  // byte offset of the offending place
  std::string message;
};

// The views in the trees point into text, which must outlive them.
bool ParseTemplate(std::string_view name, std::string_view text, TreeSet* trees,
                   ParseFailure* failure);

}  // namespace talvex::templating::text
