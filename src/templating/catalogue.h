// The templates a head node can render by name: the site's own files in
// /etc/talvex/templates, which an administrator dumps, edits and keeps
// there, found before the templates built into the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "templating/types.h"
#include "util/error.h"

namespace talvex::templating {

inline constexpr std::string_view kSiteTemplateDir = "/etc/talvex/templates";
inline constexpr std::string_view kBuiltinSource = "builtin";

struct CatalogueEntry {
  std::string name;
  std::string description;
  std::string source;  // kBuiltinSource, or the site file's path
};

// The file of site template `name` in `dir`, or empty when there is none.
// A name that could lead out of the folder (a "/", a leading ".") has none.
std::string SiteTemplatePath(std::string_view name, std::string_view dir = kSiteTemplateDir);

// Every template by name in byte order: each site file NAME.yaml directly
// in `dir` (a missing folder holds none), then the built-in templates that
// no site file hides. A site file that does not parse is listed with the
// reason as its description, so that the listing still shows it.
Result<std::vector<CatalogueEntry>> ListCatalogue(std::string_view dir = kSiteTemplateDir);

// The names of ListCatalogue; the built-in ones alone when the site folder
// cannot be read.
std::vector<std::string> CatalogueNames(std::string_view dir = kSiteTemplateDir);

// Loads the site template `path`. Run as root, a file that is not root's
// own or that group or others may write is refused: its steps would be
// written and its checks run as root.
Result<Template> LoadSiteTemplate(const std::string& path);

}  // namespace talvex::templating
