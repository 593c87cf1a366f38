// Reading template files: YAML read leniently into Template records.
#pragma once

#include <string>
#include <string_view>

#include "templating/types.h"
#include "util/error.h"

namespace talvex::templating {

// Reads a template from YAML text. Unknown keys are ignored, nulls are empty
// texts, every scalar is taken as its text as written (true, 1200), and an
// empty document is an empty template. A scalar or sequence where a mapping
// belongs, a stage that is not a sequence, a text given a sequence or a
// mapping, and a key given twice fail with a message naming the place.
Result<Template> ParseTemplate(std::string_view text);

// Reads and parses the template file at `path`.
Result<Template> LoadTemplate(const std::string& path);

}  // namespace talvex::templating
