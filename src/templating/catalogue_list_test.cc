#include "templating/catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "templating/embedded.h"
#include "testing/scratch_dir.h"

namespace talvex::templating {
namespace {

// Site files come first by name and hide the built-in template they are
// named after; what is not a template file of the folder is not listed.
TEST(Catalogue, SiteTemplatesBeforeBuiltIn) {
  talvex::test::ScratchDir dir;
  const std::string hosts = dir.Write("hosts.yaml", "description: our hosts\n");
  const std::string mine = dir.Write("mine.yaml", "description: a site template\nstages: {}\n");
  const std::string bad = dir.Write("bad.yaml", "stages: [\n");
  dir.Write(".hidden.yaml", "description: x\n");
  dir.Write("notes.txt", "x\n");
  Result<std::vector<CatalogueEntry>> all = ListCatalogue(dir.path());
  ASSERT_TRUE(all.ok()) << all.error().message();
  auto find = [&](const std::string& name) -> const CatalogueEntry* {
    for (const CatalogueEntry& e : *all)
      if (e.name == name) return &e;
    return nullptr;
  };
  ASSERT_NE(find("hosts"), nullptr);
  EXPECT_EQ(find("hosts")->source, hosts);
  EXPECT_EQ(find("hosts")->description, "our hosts");
  ASSERT_NE(find("mine"), nullptr);
  EXPECT_EQ(find("mine")->source, mine);
  ASSERT_NE(find("bad"), nullptr);
  EXPECT_TRUE(find("bad")->description.starts_with("（无法加载: 加载站点模板失败: YAML 解析失败: ")) << find("bad")->description;
  ASSERT_NE(find("autofs"), nullptr);
  EXPECT_EQ(find("autofs")->source, "builtin");
  EXPECT_EQ(find("autofs")->description, "AutoFS server for Talvex clusters");
  EXPECT_EQ(find(".hidden"), nullptr);
  EXPECT_EQ(find("notes.txt"), nullptr);
  for (size_t i = 1; i < all->size(); ++i) EXPECT_LT((*all)[i - 1].name, (*all)[i].name);
  // Completion lists the same names without loading the templates.
  std::vector<std::string> names;
  for (const CatalogueEntry& e : *all) names.push_back(e.name);
  EXPECT_EQ(CatalogueNames(dir.path()), names);

  EXPECT_EQ(SiteTemplatePath("hosts", dir.path()), hosts);
  for (const char* name : {"nosuch", "../hosts", "sub/hosts", ".hidden", ""})
    EXPECT_EQ(SiteTemplatePath(name, dir.path()), "") << name;

  // Without the folder there is the built-in catalogue alone.
  Result<std::vector<CatalogueEntry>> none = ListCatalogue(dir / "missing");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->size(), ListEmbeddedTemplates()->size());
  EXPECT_EQ(CatalogueNames(dir / "missing"), *ListEmbeddedTemplates());
}

// Root renders a site template's files and runs its checks: a file that
// another user may have written is refused.
TEST(Catalogue, RootRefusesSiteTemplatesOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  talvex::test::ScratchDir dir;
  const std::string open = dir.Write("open.yaml", "description: x\n", 0666);
  Result<Template> t = LoadSiteTemplate(open);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "拒绝站点模板 " + open +
                                     ": 属主为 root、权限为 0666，以 root 运行时只使用属于 root 且组和其他用户不可写的模板文件");
  EXPECT_TRUE(LoadSiteTemplate(dir.Write("fine.yaml", "description: x\n", 0644)).ok());
}

}  // namespace
}  // namespace talvex::templating
