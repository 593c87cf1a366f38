// Acting on rendered steps: writing file steps under an output root and
// printing script steps for the administrator.
#pragma once

#include <string>
#include <vector>

#include "templating/render.h"
#include "util/error.h"

namespace talvex::templating {

// Writes every step of type "file": an absolute path as it is, any other
// joined to `rootDir` and cleaned. Missing directories are created 0755; a
// new file gets 0644 and an existing one keeps its bits. Each file is
// replaced whole or not at all; files written before a failure remain.
Error WriteFiles(const std::vector<RenderedStep>& steps, const std::string& rootDir);

// Prints every step of type "script" to standard output between marker
// lines. Nothing is executed.
void PrintScripts(const std::vector<RenderedStep>& steps);

}  // namespace talvex::templating
