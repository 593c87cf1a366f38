// The two ways Parse reads a checked text into a tree, apart so that a test
// can hold them to the same result. The event way is the fast one; the
// document way (libfyaml's document, walked) is the reference, whose
// messages and bounds the callers know, and takes every text the event way
// gives up on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "yaml/yaml.h"

namespace talvex::yaml::internal {

// Refuses what must not reach libfyaml: bytes that are not UTF-8, and the
// control characters YAML forbids ("2:5: invalid UTF-8").
Error CheckText(std::string_view text);

// The tree built from libfyaml's events; nullopt where the text is to be read
// the document way (any error, an alias, a key that is a collection, keys
// that may count as the same, nesting near the limit).
std::optional<Node> ReadEvents(const std::string& text);

// The tree of libfyaml's document, or its first error.
Result<Node> ReadDocument(const std::string& text);

}  // namespace talvex::yaml::internal
