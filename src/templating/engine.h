// Reading template files, and acting on rendered steps: writing file steps
// under an output root and printing script steps for the administrator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// Writes every step of type "file": an absolute path as it is, any other
// joined to `rootDir` and cleaned. Missing directories are created 0755; a
// new file gets 0644 and an existing one keeps its bits. Each file is
// replaced whole or not at all; files written before a failure remain.
Error WriteFiles(const std::vector<RenderedStep>& steps, const std::string& rootDir);

// Prints every step of type "script" to standard output between marker
// lines. Nothing is executed.
void PrintScripts(const std::vector<RenderedStep>& steps);

}  // namespace talvex::templating
