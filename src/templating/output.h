// Acting on rendered steps: writing file steps under an output root and
// printing script steps for the administrator.
#pragma once

#include <span>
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

// WriteFiles of several groups at once (the files of many nodes), in
// order, as if each were written by a WriteFiles of its own: a failure
// ends only its group, whose files before it remain and after it are not
// written. Gives each group's failure, or none, at the group's place.
std::vector<Error> WriteFileGroups(std::span<const std::vector<RenderedStep>> groups,
                                   const std::string& rootDir);

// Every step of type "script" between marker lines, as PrintScripts
// prints them.
std::string FramedScripts(const std::vector<RenderedStep>& steps);

// Prints every step of type "script" to standard output between marker
// lines. Nothing is executed.
void PrintScripts(const std::vector<RenderedStep>& steps);

}  // namespace talvex::templating
