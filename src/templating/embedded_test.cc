/*
 * Checks the embedded catalogue against literal values, with autofs as the sample. The first two
 * tests pin the names and the records parsed from autofs, so a change to either must be made here
 * too. The dump tests write into a scratch directory made anew for each test and compare the
 * result with the template file on disk.
 */
#include "templating/embedded.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "testing/read_all.h"
#include "testing/scratch_dir.h"

namespace talvex::templating {
namespace {

TEST(Embedded, CatalogueHoldsAutofs) {
  auto names = ListEmbeddedTemplates();
  ASSERT_TRUE(names.ok());
  // The comparison covers order as well as content, so a new template belongs at its sorted place.
  EXPECT_EQ(*names, (std::vector<std::string>{"autofs", "dhcpd", "dns", "genders", "hosts", "slurm-nodes"}));
}

TEST(Embedded, AutofsParsesToItsDescription) {
  Result<Template> t = LoadEmbeddedTemplate("autofs");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->Description, "AutoFS server for Talvex clusters");
  EXPECT_EQ(t->Copyright,
            "Copyright (c) 2026 The talvex developers\n"
            "Licensed under the MIT License; see the LICENSE file of talvex.\n");
  ASSERT_EQ(t->Stages.size(), 2u);
  const auto& post = t->Stages.at("post");
  ASSERT_EQ(post.size(), 3u);
  EXPECT_EQ(post[0].Type, "file");
  EXPECT_EQ(post[0].Path, "/etc/auto.master");
  EXPECT_EQ(post[0].Condition, "");
  EXPECT_EQ(post[0].Content,
            "/share /etc/auto.share --timeout=1200\n/home /etc/auto.home --timeout=1200\n");
  EXPECT_EQ(post[1].Type, "file");
  EXPECT_EQ(post[1].Path, "/etc/auto.share");
  EXPECT_EQ(post[1].Content,
            "apps -rw,soft,intr {{ .Node.Hostname }}.{{ .Cluster.Domain }}:/export/&\n");
  EXPECT_EQ(post[2].Type, "script");
  EXPECT_EQ(post[2].Path, "");
  EXPECT_EQ(post[2].Content, "mkdir -p /export/apps\necho \"AutoFS 配置已生成\"\n");
  const auto& configure = t->Stages.at("configure");
  ASSERT_EQ(configure.size(), 1u);
  EXPECT_EQ(configure[0].Type, "script");
  // Parsing leaves the placeholders as written; they are expanded only on rendering.
  EXPECT_EQ(configure[0].Condition, "{{ if .Node.OldHostname }}true{{ end }}");
  // No line break at the end, unlike the post script: this block runs to the end of a file that
  // has none, and the loader drops the one the YAML library adds.
  EXPECT_EQ(configure[0].Content,
            "sed -i 's/{{ .Node.OldHostname }}/{{ .Node.Hostname }}/g' /etc/auto.share\n"
            "systemctl restart autofs");
}

TEST(Embedded, UnknownNames) {
  // The extension is always appended, so "autofs.yaml" is looked up as "autofs.yaml.yaml" and ""
  // as ".yaml". The path with ".." must give the same message as a plain unknown name.
  for (const std::string name : {"autofs.yaml", "Autofs", "", "../tmpls/autofs", "nosuch"}) {
    Result<Template> t = LoadEmbeddedTemplate(name);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), "内置模板 '" + name + "' 不存在");
  }
}

class DumpTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_, which is initialised from it.
  test::ScratchDir scratch_{"talvex-dump"};
  const std::string dir_ = scratch_.path();
};

TEST_F(DumpTest, WritesTheStoredBytes) {
  const std::string out = dir_ + "/autofs.yaml";
  ASSERT_FALSE(DumpEmbeddedTemplateToFile("autofs", out));
  const std::string bytes = test::ReadAll(out);
  EXPECT_EQ(bytes, test::ReadAll(TALVEX_TMPLS_DIR "/autofs.yaml"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.back(), '\n');

  // Over an existing file: replaced, its permission kept.
  std::ofstream(out, std::ios::trunc) << "old";
  // 0600 differs from the 0644 the dump asks for, so the check below can tell a kept mode from a
  // newly set one.
  chmod(out.c_str(), 0600);
  ASSERT_FALSE(DumpEmbeddedTemplateToFile("autofs", out));
  EXPECT_EQ(test::ReadAll(out), bytes);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DumpTest, Failures) {
  Error e = DumpEmbeddedTemplateToFile("nosuch", dir_ + "/x.yaml");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "找不到内置模板 'nosuch': open nosuch.yaml: file does not exist");

  // Parents are not created; the system's message names the path.
  const std::string out = dir_ + "/missing/x.yaml";
  e = DumpEmbeddedTemplateToFile("autofs", out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("no such file or directory"), std::string::npos) << e.message();
  struct stat st;
  // A failing stat shows that the parent directory was not created on the way to the error.
  EXPECT_NE(stat((dir_ + "/missing").c_str(), &st), 0);
}

}  // namespace
}  // namespace talvex::templating
