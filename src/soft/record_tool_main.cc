// A test-only driver of the install-record building blocks, for the verify
// benchmark and the module-system tests; never installed.
//   soft_record_tool scan ROOT MANIFEST
//   soft_record_tool verify ROOT MANIFEST        exit 1 when anything differs
//   soft_record_tool diff BEFORE AFTER OUT
//   soft_record_tool remove ROOT MANIFEST
//   soft_record_tool modulefile MODULE_ROOT NAME VERSION ROOT   ("" for no version)
#include <cstdio>
#include <string>

#include "soft/manifest.h"
#include "soft/modulefile.h"

using namespace talvex;
using namespace talvex::soft;

namespace {

int fail(const Error& e) {
  std::fprintf(stderr, "Error: %s\n", e.message().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "scan" && argc == 4) {
    Result<Manifest> m = ScanTree(argv[2]);
    if (!m) return fail(m.error());
    if (Error e = WriteManifest(argv[3], *m)) return fail(e);
    return 0;
  }
  if (cmd == "verify" && argc == 4) {
    Result<Manifest> m = ReadManifest(argv[3]);
    if (!m) return fail(m.error());
    Result<std::vector<Difference>> diffs = VerifyTree(argv[2], *m);
    if (!diffs) return fail(diffs.error());
    for (const Difference& d : *diffs) std::printf("%s\n", FormatDifference(d).c_str());
    return diffs->empty() ? 0 : 1;
  }
  if (cmd == "diff" && argc == 5) {
    Result<Manifest> before = ReadManifest(argv[2]);
    if (!before) return fail(before.error());
    Result<Manifest> after = ReadManifest(argv[3]);
    if (!after) return fail(after.error());
    if (Error e = WriteManifest(argv[4], SnapshotDiff(*before, *after))) return fail(e);
    return 0;
  }
  if (cmd == "remove" && argc == 4) {
    Result<Manifest> m = ReadManifest(argv[3]);
    if (!m) return fail(m.error());
    Result<RemoveReport> r = RemoveManifestEntries(argv[2], *m);
    if (!r) return fail(r.error());
    for (const std::string& p : r->kept_dirs) std::printf("kept %s\n", p.c_str());
    for (const auto& [p, why] : r->failed) std::printf("failed %s: %s\n", p.c_str(), why.c_str());
    std::printf("removed %llu\n", static_cast<unsigned long long>(r->removed));
    return r->failed.empty() ? 0 : 1;
  }
  if (cmd == "modulefile" && argc == 6) {
    Result<std::vector<ModuleEnv>> env = ModuleEnvFor(argv[5], argv[3]);
    if (!env) return fail(env.error());
    Result<std::string> path =
        WriteModulefile(argv[2], argv[3], argv[4], ModulefileText(argv[3], argv[4], *env));
    if (!path) return fail(path.error());
    std::printf("%s\n", path->c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: see the comment at the top of record_tool_main.cc\n");
  return 2;
}
