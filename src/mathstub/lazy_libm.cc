#include "lazy_libm.h"

#include <dlfcn.h>
#include <fenv.h>
#include <math.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace talvex::mathstub {

namespace {

std::atomic<bool> loaded{false};

// Nothing can be reported the usual way from inside an SQL function: a
// missing libm (it is part of the C library's package) ends the program.
[[noreturn]] void Die(const char* what) {
  const char* detail = dlerror();
  const char* parts[] = {"talvex: 无法加载数学函数 ", what, ": ", detail ? detail : "", "\n"};
  for (const char* part : parts) {
    if (write(STDERR_FILENO, part, strlen(part)) < 0) break;
  }
  abort();
}

void* libm() {
  static void* const handle = [] {
    void* h = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!h) Die("libm.so.6");
    loaded.store(true);
    return h;
  }();
  return handle;
}

template <typename F>
F resolve(const char* name) {
  void* f = dlsym(libm(), name);
  if (!f) Die(name);
  return reinterpret_cast<F>(f);
}

}  // namespace

bool LibmLoaded() { return loaded.load(); }

}  // namespace talvex::mathstub

// Declared as <math.h> declares them. Each resolves its libm function once; the function-local static makes the
// first calls on several threads safe.
#define TALVEX_LAZY_UNARY(name)                                                           \
  extern "C" double name(double x) noexcept {                                             \
    static const auto real = talvex::mathstub::resolve<double (*)(double)>(#name);        \
    return real(x);                                                                       \
  }
#define TALVEX_LAZY_BINARY(name)                                                          \
  extern "C" double name(double x, double y) noexcept {                                   \
    static const auto real = talvex::mathstub::resolve<double (*)(double, double)>(#name); \
    return real(x, y);                                                                    \
  }

TALVEX_LAZY_UNARY(acos)
TALVEX_LAZY_UNARY(acosh)
TALVEX_LAZY_UNARY(asin)
TALVEX_LAZY_UNARY(asinh)
TALVEX_LAZY_UNARY(atan)
TALVEX_LAZY_UNARY(atanh)
TALVEX_LAZY_UNARY(cos)
TALVEX_LAZY_UNARY(cosh)
TALVEX_LAZY_UNARY(exp)
TALVEX_LAZY_UNARY(log)
TALVEX_LAZY_UNARY(sin)
TALVEX_LAZY_UNARY(sinh)
TALVEX_LAZY_UNARY(sqrt)
TALVEX_LAZY_UNARY(tan)
TALVEX_LAZY_UNARY(tanh)
TALVEX_LAZY_UNARY(trunc)
TALVEX_LAZY_BINARY(atan2)
TALVEX_LAZY_BINARY(fmod)
TALVEX_LAZY_BINARY(pow)

// The C++ runtime's conversions of floating-point numbers from and to text
// refer to these two.
extern "C" int fegetround() noexcept {
  static const auto real = talvex::mathstub::resolve<int (*)()>("fegetround");
  return real();
}
extern "C" int fesetround(int mode) noexcept {
  static const auto real = talvex::mathstub::resolve<int (*)(int)>("fesetround");
  return real(mode);
}
