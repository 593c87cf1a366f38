/*
 * Merges two sources of templates into one list by name: NAME.yaml files in a site folder and the
 * embedded ones. siteTemplates scans the folder for both listings; ListCatalogue then loads each
 * template for its description, while CatalogueNames stops at the names. Site entries go in first
 * and an embedded name already present is skipped, which is how a site file hides a built-in one.
 */
#include "templating/catalogue.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "templating/embedded.h"
#include "templating/loader.h"
#include "util/fs.h"
#include "util/user.h"

namespace talvex::templating {

namespace {

constexpr std::string_view kExt = ".yaml";

bool siteName(std::string_view name) {
  // The empty test comes first because front() needs a character. "sub/hosts" fails on the slash,
  // ".hidden" on the dot.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

// Why root does not use this file, or empty.
std::string unsafeForRoot(const struct stat& st) {
  if (geteuid() != 0) return {};
  // One write bit for group or others is enough to refuse: 0664 & 022 is 020, while 0644 gives 0.
  if (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  const std::string owner = util::UserName(st.st_uid);
  return fmt::format("属主为 {}、权限为 {:04o}，以 root 运行时只使用属于 root 且组和其他用户不可写的模板文件",
                     owner, st.st_mode & 07777);
}

}  // namespace

std::string SiteTemplatePath(std::string_view name, std::string_view dir) {
  if (!siteName(name)) return {};
  std::string path = fmt::format("{}/{}{}", dir, name, kExt);
  struct stat st;
  // stat follows links, so a link to a file counts as a template and a dangling one as none.
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  return path;
}

Result<Template> LoadSiteTemplate(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (std::string why = unsafeForRoot(st); !why.empty()) return Errorf("拒绝站点模板 {}: {}", path, why);
  }
  Result<Template> tmpl = LoadTemplate(path);
  if (!tmpl) return Wrapf(tmpl.error(), "加载站点模板失败: {}");
  return tmpl;
}

namespace {

// The site templates of `dir` as (name, path), in the folder's order.
Result<std::vector<std::pair<std::string, std::string>>> siteTemplates(std::string_view dir) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string folder(dir);
  if (DIR* d = opendir(folder.c_str())) {
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
    while (const dirent* e = readdir(d)) {
      const std::string_view file = e->d_name;
      if (!file.ends_with(kExt)) continue;
      const std::string_view name = file.substr(0, file.size() - kExt.size());
      std::string path = SiteTemplatePath(name, dir);
      if (!path.empty()) out.emplace_back(std::string(name), std::move(path));
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // A missing folder, or a path that is not a folder, skips this and gives an empty list; other
    // causes, such as a lack of permission, fail.
    return util::SysError("open", folder, errno);
  }
  return out;
}

}  // namespace

Result<std::vector<CatalogueEntry>> ListCatalogue(std::string_view dir) {
  Result<std::vector<std::pair<std::string, std::string>>> site = siteTemplates(dir);
  if (!site) return site.error();
  std::vector<CatalogueEntry> out;
  for (auto& [name, path] : *site) {
    Result<Template> t = LoadSiteTemplate(path);
    // One broken site file must not fail the whole listing, so its error becomes the description.
    // `path` is moved from only after the load has used it.
    std::string description = t ? t->Description : "（无法加载: " + t.error().message() + "）";
    out.push_back({std::move(name), std::move(description), std::move(path)});
  }
  Result<std::vector<std::string>> builtin = ListEmbeddedTemplates();
  if (!builtin) return builtin.error();
  for (const std::string& name : *builtin) {
    if (std::any_of(out.begin(), out.end(), [&](const CatalogueEntry& e) { return e.name == name; })) continue;
    Result<Template> t = LoadEmbeddedTemplate(name);
    // A built-in template that fails to load is still listed, with an empty description.
    out.push_back({name, t ? t->Description : std::string(), std::string(kBuiltinSource)});
  }
  std::sort(out.begin(), out.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.name < b.name; });
  return out;
}

// Names only: completion asks for them at every key press, and loading
// every template for its description would cost it a parse of each.
std::vector<std::string> CatalogueNames(std::string_view dir) {
  std::vector<std::string> names;
  // A failure on either side is dropped, as the return type cannot carry it, and the names from
  // the other side are still returned.
  if (Result<std::vector<std::pair<std::string, std::string>>> site = siteTemplates(dir)) {
    for (auto& entry : *site) names.push_back(std::move(entry.first));
  }
  if (Result<std::vector<std::string>> builtin = ListEmbeddedTemplates()) {
    for (std::string& name : *builtin)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace talvex::templating
