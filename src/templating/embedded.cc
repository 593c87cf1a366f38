/*
 * Finds templates by bare name in the embedded file tree, where each sits at the root with ".yaml"
 * after its name. Listing strips that extension and the other two calls add it back, so a listed
 * name can be passed on as it is. Loading parses the bytes; dumping skips the parser, so it needs
 * no valid YAML.
 */
#include "templating/embedded.h"

#include <string_view>

#include "templating/loader.h"
#include "tmpls/fs.h"
#include "util/fs.h"

namespace talvex::templating {

namespace {

constexpr std::string_view kExt = ".yaml";

// The extension of a file name: from its last "." (not before a "/") on.
std::string_view Extension(std::string_view name) {
  // Stopping at "/" ignores dots in directory names: "conf.d/hosts" gives an empty text,
  // "a.b.yaml" gives ".yaml".
  for (size_t i = name.size(); i > 0 && name[i - 1] != '/'; --i)
    if (name[i - 1] == '.') return name.substr(i - 1);
  return {};
}

}  // namespace

Result<std::vector<std::string>> ListEmbeddedTemplates() {
  auto entries = tmpls::Embedded().ReadDir(".");
  if (!entries) return entries.error();
  std::vector<std::string> names;
  for (const tmpls::DirEntry& entry : *entries) {
    if (entry.is_dir || Extension(entry.name) != kExt) continue;
    names.push_back(entry.name.substr(0, entry.name.size() - kExt.size()));
  }
  // Nothing is sorted here: the order is ReadDir's.
  return names;
}

Result<Template> LoadEmbeddedTemplate(const std::string& name) {
  auto data = tmpls::Embedded().ReadFile(name + std::string(kExt));
  if (!data) {
    if (tmpls::IsNotExist(data.error())) return Errorf("内置模板 '{}' 不存在", name);
    return data.error();
  }
  Result<Template> tmpl = ParseTemplate(*data);
  if (!tmpl) return Wrapf(tmpl.error(), "解析内置模板失败: {}");
  return tmpl;
}

Error DumpEmbeddedTemplateToFile(const std::string& name, const std::string& outputPath) {
  auto data = tmpls::Embedded().ReadFile(name + std::string(kExt));
  if (!data) return Wrapf(data.error(), "找不到内置模板 '{}': {}", name);
  return util::WriteFileAtomic(outputPath, *data, 0644);
}

}  // namespace talvex::templating
