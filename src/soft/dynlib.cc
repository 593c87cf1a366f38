/*
 * Fills tables of libarchive and libcurl function pointers with dlopen and dlsym. Each public
 * loader keeps its result in a function-local static: the first call loads, threads that call
 * meanwhile wait, and later calls get the same table or the same error, with no second attempt.
 */
#include "soft/dynlib.h"

#include <dlfcn.h>

namespace talvex::soft {

namespace {

Error openLibrary(const char* soname, const char* package, void** handle) {
  *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (*handle == nullptr) {
    // dlerror clears its message once read, so it is called once and kept.
    const char* why = dlerror();
    return Errorf("无法加载 {} (请安装 {}): {}", soname, package, why ? why : "unknown error");
  }
  return {};
}

template <typename F>
Error bind(void* handle, const char* soname, const char* symbol, F* slot) {
  void* p = dlsym(handle, symbol);
  // One missing function fails the whole load, so no table with a null member is handed out.
  if (p == nullptr) return Errorf("{} 中缺少函数 {}", soname, symbol);
  *slot = reinterpret_cast<F>(p);
  return {};
}

// Expects `handle`, `kSoname` and `api` in the function that uses it.
#define TALVEX_BIND_FUNC_(f) \
  if (Error e = bind(handle, kSoname, #f, &api.f)) return e;

Result<ArchiveApi> loadArchive() {
  static constexpr const char* kSoname = "libarchive.so.13";
  void* handle = nullptr;
  if (Error e = openLibrary(kSoname, "libarchive13", &handle)) return e;
  ArchiveApi api;
  TALVEX_ARCHIVE_FUNCS_(TALVEX_BIND_FUNC_)
  return api;
}

Result<CurlApi> loadCurl() {
  static constexpr const char* kSoname = "libcurl.so.4";
  void* handle = nullptr;
  if (Error e = openLibrary(kSoname, "libcurl4", &handle)) return e;
  CurlApi api;
  TALVEX_CURL_FUNCS_(TALVEX_BIND_FUNC_)
  if (api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error("libcurl 初始化失败");
  return api;
}

#undef TALVEX_BIND_FUNC_

}  // namespace

// The handles stay open for the life of the process.
Result<const ArchiveApi*> LoadArchiveApi() {
  static const Result<ArchiveApi> loaded = loadArchive();
  if (!loaded) return loaded.error();
  return &*loaded;
}

Result<const CurlApi*> LoadCurlApi() {
  static const Result<CurlApi> loaded = loadCurl();
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace talvex::soft
