// Process-wide settings a test changes for one scope and gets back at its
// end: an environment variable, the working folder, the file-creation mask.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace talvex::test {

// Sets `name` to `value`, or unsets it for nullopt; the old value (or its
// absence) comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes into `dir`; the old working folder comes back at the end. A
// folder that cannot be entered ends the test program, as the test would
// otherwise write where it stands.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// Sets the file-creation mask, so that modes a test expects do not depend
// on the mask it was started with.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace talvex::test
