#include "db/mariadb_api.h"

#include <dlfcn.h>

namespace talvex::db {

namespace {

template <typename F>
Error bind(void* handle, const char* soname, const char* symbol, F* slot) {
  void* p = dlsym(handle, symbol);
  if (p == nullptr) return Errorf("{} 中缺少函数 {}", soname, symbol);
  *slot = reinterpret_cast<F>(p);
  return {};
}

}  // namespace

Result<MariaDBApi> LoadMariaDBApiFrom(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Errorf("无法加载 {} (请安装 libmariadb3): {}", soname, why ? why : "unknown error");
  }
  MariaDBApi api;
#define TALVEX_BIND_FUNC_(f) \
  if (Error e = bind(handle, soname, #f, &api.f)) return e;
  TALVEX_MARIADB_FUNCS_(TALVEX_BIND_FUNC_)
#undef TALVEX_BIND_FUNC_
  return api;
}

// The handle stays open for the life of the process. The library's own
// initialisation is not safe to race, which mysql_init would do on first use
// from several threads, so it runs here, once.
Result<const MariaDBApi*> LoadMariaDBApi() {
  static const Result<MariaDBApi> loaded = []() -> Result<MariaDBApi> {
    Result<MariaDBApi> api = LoadMariaDBApiFrom("libmariadb.so.3");
    if (!api) return api;
    if (api->mysql_server_init(0, nullptr, nullptr) != 0) return Error("libmariadb 初始化失败");
    return api;
  }();
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace talvex::db
