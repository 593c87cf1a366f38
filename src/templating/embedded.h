// The catalogue of templates built into the program.
#pragma once

#include <string>
#include <vector>

#include "templating/types.h"
#include "util/error.h"

namespace talvex::templating {

// The names (file names without ".yaml") of the catalogue, in byte order.
Result<std::vector<std::string>> ListEmbeddedTemplates();

// Parses the built-in template `name`; a fresh record on every call.
Result<Template> LoadEmbeddedTemplate(const std::string& name);

// Copies the stored bytes of template `name`, unparsed, to `outputPath`.
// Parent directories are not created.
Error DumpEmbeddedTemplateToFile(const std::string& name, const std::string& outputPath);

}  // namespace talvex::templating
