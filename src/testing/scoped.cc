/*
 * Each constructor saves a process setting and then changes it; the destructor writes the saved
 * one back, so nested scopes unwind in reverse order.
 */
#include "testing/scoped.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace talvex::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate the pointer that getenv returned.
  if (const char* v = getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr || chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "working folder: chdir %s: %s\n", dir.c_str(), std::strerror(errno));
    std::abort();
  }
  old_ = buf;
}

ScopedCwd::~ScopedCwd() { (void)!chdir(old_.c_str()); }

// umask returns the previous mask, so one call both sets and saves.
ScopedUmask::ScopedUmask(mode_t mask) : old_(umask(mask)) {}

ScopedUmask::~ScopedUmask() { umask(old_); }

}  // namespace talvex::test
