// libFuzzer target: the YAML layer's two ways of reading a text agree. The
// event way either gives the tree the document way gives, or leaves the
// text to it; and no text may crash or hang either.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "yaml/readers.h"

namespace {

using talvex::yaml::Node;

std::string dump(const Node& n) {
  std::string s = std::to_string(static_cast<int>(n.kind)) + "/" +
                  std::to_string(static_cast<int>(n.style)) + "/" + n.tag + "@" +
                  std::to_string(n.line) + ":" + std::to_string(n.column) + "=" + n.text + "{";
  for (const Node& item : n.items) s += dump(item) + ",";
  for (const auto& [k, v] : n.pairs) s += k + ":" + dump(v) + ",";
  return s + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace internal = talvex::yaml::internal;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (internal::CheckText(text)) return 0;
  const std::optional<Node> events = internal::ReadEvents(text);
  if (!events) return 0;
  const auto document = internal::ReadDocument(text);
  if (!document.ok() || dump(*events) != dump(*document)) __builtin_trap();
  return 0;
}
