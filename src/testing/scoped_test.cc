/*
 * Checks each guard by setting a known state, changing it in an inner block and comparing after
 * the block ends.
 */
#include "testing/scoped.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scratch_dir.h"

namespace talvex::test {
namespace {

// Keeps an unset variable (nullopt) apart from one set to "", which the last case relies on.
std::optional<std::string> envValue(const char* name) {
  const char* v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ScopedEnvTest, RestoresWhatWasThere) {
  struct Case {
    std::optional<std::string> before, during;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "set"}, {"old", "new"}, {"old", std::nullopt},
      {std::nullopt, std::nullopt}, {"old", ""},
  };
  constexpr const char* kName = "TALVEX_TESTING_SCOPED_ENV";
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.before.value_or("<unset>") + " -> " + tc.during.value_or("<unset>"));
    // Sets the starting state afresh, so that no case depends on what the one before it left.
    if (tc.before) {
      setenv(kName, tc.before->c_str(), 1);
    } else {
      unsetenv(kName);
    }
    {
      ScopedEnv env(kName, tc.during);
      EXPECT_EQ(envValue(kName), tc.during);
    }
    EXPECT_EQ(envValue(kName), tc.before);
  }
  unsetenv(kName);
}

TEST(ScopedCwdTest, ComesBack) {
  const auto before = std::filesystem::current_path();
  ScratchDir dir;
  {
    ScopedCwd cwd(dir.path());
    EXPECT_EQ(std::filesystem::current_path().string(), dir.path());
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(ScopedUmaskTest, ComesBack) {
  const mode_t before = umask(022);
  {
    ScopedUmask mask(077);
    // The mask can only be read by setting it; passing 077 again leaves it as the guard set it.
    EXPECT_EQ(umask(077), 077u);
  }
  // Reads the restored mask and puts back the one the test started with.
  EXPECT_EQ(umask(before), 022u);
}

}  // namespace
}  // namespace talvex::test
