#include "cmd/tmpl/render.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/test_tree.h"
#include "testing/read_all.h"
#include "testing/scratch_dir.h"

namespace talvex::cmd::tmpl {
namespace {

namespace stdfs = std::filesystem;

// Every template here comes from a file with relative paths, written below
// a scratch output root: the built-in template writes /etc.
constexpr const char* kTemplate = R"(stages:
  post:
    - type: script
      content: "echo post"
    - type: file
      path: out/ctx.txt
      content: "{{ .Node.Hostname }}|{{ .Node.OldHostname }}|{{ .Node.Domain }}|{{ .Node.IP }}|{{ .Cluster.Name }}|{{ .Cluster.Domain }}|{{ .Cluster.AdminEmail }}|{{ .Cluster.TimeZone }}"
  configure:
    - type: file
      path: never.txt
      content: x
)";

// The options become the context; the cluster's address and time zone come
// from the configuration the session holds, and nothing when it holds none.
TEST(TmplRenderTest, OptionsAndConfigurationMakeTheContext) {
  talvex::test::ScratchDir dir;
  const std::string file = dir.Write("t.yaml", kTemplate);
  const std::string cfg =
      dir.Write("talvex.yaml", "cluster:\n  name: ignored\n  admin_email: root@hpc.example\n  time_zone: UTC\n");
  struct Case {
    bool with_config;
    RenderOptions opts;
    const char* want;
  };
  RenderOptions all;
  all.hostname = "n7";
  all.old_hostname = "n3";
  all.domain = "hpc.example";
  all.ip = "10.0.0.7";
  all.cluster = "c1";
  RenderOptions defaults;
  defaults.hostname = "h";
  const Case cases[] = {
      {true, all, "n7|n3|hpc.example|10.0.0.7|c1|hpc.example|root@hpc.example|UTC"},
      {false, defaults, "h||cluster.local||default|cluster.local||"},
  };
  for (const auto& c : cases) {
    RenderOptions o = c.opts;
    o.name = "ignored";
    o.file = file;
    o.output = dir / "root";
    auto session = c.with_config ? talvex::test::SessionFor(cfg) : std::make_unique<Session>();
    testing::internal::CaptureStdout();
    const Error err = runRender(o, *session);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(talvex::test::ReadAll(dir / "root/out/ctx.txt"), c.want);
    EXPECT_FALSE(stdfs::exists(dir / "root/never.txt")) << "configure's files are not written";
    const size_t post = out.find(">>> 执行 post 阶段\n");
    const size_t script = out.find("echo post");
    const size_t configure = out.find(">>> 执行 configure 阶段\n");
    EXPECT_TRUE(post < script && script < configure) << out;
    EXPECT_TRUE(out.ends_with("✅ 模板渲染完成\n")) << out;
  }
}

TEST(TmplRenderTest, Failures) {
  talvex::test::ScratchDir dir;
  struct Case {
    const char* file;  // below the scratch folder; "" for the built-in template
    const char* text;  // the file's content; null: no file
    std::string err;   // the start of the message
  };
  const Case cases[] = {
      {"", nullptr, "内置模板 'nosuch' 不存在。可用模板: [autofs dhcpd dns genders hosts slurm-nodes]"},
      {"missing.yaml", nullptr, "加载外部模板失败: "},
      {"bad.yaml", "stages:\n  post:\n    - type: script\n      content: \"{{ .Nope }}\"\n", "模板渲染失败: "},
  };
  for (const auto& c : cases) {
    RenderOptions o;
    o.name = "nosuch";
    o.hostname = "h";
    o.output = dir / "root";
    if (*c.file != '\0') o.file = c.text ? dir.Write(c.file, c.text) : dir / c.file;
    Session session;
    testing::internal::CaptureStdout();
    const Error err = runRender(o, session);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(err.message().starts_with(c.err)) << err.message();
  }
}

// --hostname is required, checked after the start-up hook, and an empty value
// satisfies it.
TEST(TmplRenderTest, TheHostnameIsRequired) {
  talvex::test::ScratchDir dir;
  const std::string file = dir.Write("t.yaml", "stages:\n  other:\n");
  talvex::test::TestTree tree;
  EXPECT_EQ(tree.Run({"tmpl", "render", "x", "-f", file}).error.message(),
            "required flag(s) \"hostname\" not set");
  EXPECT_EQ(tree.Run({"tmpl", "render", "-f", file, "--hostname", "h"}).error.message(),
            "accepts 1 arg(s), received 0");
  testing::internal::CaptureStdout();
  const cli::RunOutput r = tree.Run({"tmpl", "render", "x", "-f", file, "--hostname=", "-o", dir / "root"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "✅ 模板渲染完成\n");
  EXPECT_FALSE(r.error) << r.err;
}

}  // namespace
}  // namespace talvex::cmd::tmpl
