/*
 * Computes SHA-256 digests with libcrypto, which is loaded at run time on first use instead of
 * being linked. Sha256::Create triggers the load and is where a missing library is reported; the
 * other methods rely on it having succeeded. A digest then goes through Reset, Update and Finish,
 * which HashFd drives for open files and HashBytes for memory. CheckFileSha256 compares lower-case
 * hex text, the form that ParseSha256Hex produces.
 */
#include "soft/crypto.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <utility>

#include "util/fs.h"

namespace talvex::soft {

namespace {

// The one list of functions used: it is expanded once to declare the pointers and once to bind
// them, so an addition here does both.
#define TALVEX_CRYPTO_FUNCS_(X) \
  X(EVP_MD_fetch)               \
  X(EVP_MD_CTX_new)             \
  X(EVP_MD_CTX_free)            \
  X(EVP_DigestInit_ex2)         \
  X(EVP_DigestUpdate)           \
  X(EVP_DigestFinal_ex)

// decltype takes each pointer's type from the OpenSSL header, so calls are checked like direct
// ones.
#define TALVEX_DECLARE_FUNC_(f) decltype(&::f) f = nullptr;
struct CryptoApi {
  TALVEX_CRYPTO_FUNCS_(TALVEX_DECLARE_FUNC_)
  // Fetched once: an implicit fetch on every digest start would cost a
  // lookup in the provider table per file.
  EVP_MD* sha256 = nullptr;
};
#undef TALVEX_DECLARE_FUNC_

Result<CryptoApi> loadCrypto() {
  static constexpr const char* kSoname = "libcrypto.so.3";
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a digest; RTLD_LOCAL
  // keeps the library's names out of later lookups.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Errorf("无法加载 {} (请安装 libssl3): {}", kSoname, why ? why : "unknown error");
  }
  CryptoApi api;
// The return leaves loadCrypto itself, at the first function that is missing.
#define TALVEX_BIND_FUNC_(f)                                                       \
  if (void* p = dlsym(handle, #f)) {                                               \
    api.f = reinterpret_cast<decltype(api.f)>(p);                                  \
  } else {                                                                         \
    return Errorf("{} 中缺少函数 {}", kSoname, #f);                                \
  }
  TALVEX_CRYPTO_FUNCS_(TALVEX_BIND_FUNC_)
#undef TALVEX_BIND_FUNC_
  api.sha256 = api.EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (api.sha256 == nullptr) return Errorf("{} 不提供 SHA-256", kSoname);
  return api;
}

// The library stays loaded for the life of the process.
Result<const CryptoApi*> loadCryptoApi() {
  // Initialised once, even with several threads. A failure is kept as well, so later calls return
  // the same error without trying again.
  static const Result<CryptoApi> loaded = loadCrypto();
  if (!loaded) return loaded.error();
  return &*loaded;
}

// Dereferences without a check, so it may be used only after loadCryptoApi has succeeded.
const CryptoApi& api() { return **loadCryptoApi(); }

}  // namespace

// High half of the byte first: 0xa7 becomes "a7", and 32 bytes give 64 characters.
std::string HexDigest(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Result<Sha256> Sha256::Create() {
  Result<const CryptoApi*> loaded = loadCryptoApi();
  if (!loaded) return loaded.error();
  EVP_MD_CTX* ctx = (*loaded)->EVP_MD_CTX_new();
  if (ctx == nullptr) return Error("无法创建 SHA-256 上下文");
  Sha256 hasher(ctx);
  // Starts the first digest, so a new hasher can take Update at once.
  hasher.Reset();
  return hasher;
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

// The swap hands the old context to `other`, whose destructor frees it.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(ctx_, other.ctx_);
  return *this;
}

Sha256::~Sha256() {
  if (ctx_ != nullptr) api().EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::Reset() {
  api().EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), api().sha256, nullptr);
}

void Sha256::Update(const void* data, size_t size) {
  api().EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Ends the digest; Reset must come before the next Update.
Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  api().EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &len);
  return digest;
}

// Reads from the current offset to the end and leaves `fd` open. Hasher and buffer belong to the
// caller and can be reused from file to file; the buffer only ever grows.
Result<Sha256Digest> HashFd(Sha256& hasher, int fd, std::string_view path, std::string& buffer) {
  // Large enough that the per-call cost vanishes, small enough to stay in
  // the cache while libcrypto walks it.
  constexpr size_t kChunk = 256 * 1024;
  if (buffer.size() < kChunk) buffer.resize(kChunk);
  hasher.Reset();
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal that interrupts the read is no error; nothing was read, so the read is repeated.
      if (errno == EINTR) continue;
      return util::SysError("read", path, errno);
    }
    if (n == 0) break;
    hasher.Update(buffer.data(), static_cast<size_t>(n));
  }
  return hasher.Finish();
}

Result<Sha256Digest> HashBytes(std::string_view data) {
  Result<Sha256> hasher = Sha256::Create();
  if (!hasher) return hasher.error();
  hasher->Update(data.data(), data.size());
  return hasher->Finish();
}

Result<std::string> HashFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return util::SysError("open", path, errno);
  Result<Sha256> hasher = Sha256::Create();
  if (!hasher) {
    close(fd);
    return hasher.error();
  }
  std::string buffer;
  Result<Sha256Digest> digest = HashFd(*hasher, fd, path, buffer);
  close(fd);
  if (!digest) return digest.error();
  return HexDigest(*digest);
}

// An empty `expected` skips the comparison and just returns the digest. `shown` stands in for the
// path in the mismatch message.
Result<std::string> CheckFileSha256(const std::string& path, const std::string& shown,
                                    const std::string& expected) {
  Result<std::string> actual = HashFile(path);
  if (!actual) return Wrapf(actual.error(), "计算校验和失败: {}");
  if (!expected.empty() && *actual != expected)
    return Errorf("校验和不匹配: 期望 {}, 实际 {}: {}", expected, *actual, shown);
  return actual;
}

Result<std::string> ParseSha256Hex(std::string_view text, std::string_view flag) {
  std::string hex;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) break;
    hex.push_back(c);
  }
  // Both lengths count: 64 digits followed by a space fill `hex` but make `text` 65 long, while a
  // bad character within 64 leaves `hex` short.
  if (hex.size() != 64 || text.size() != 64)
    return Errorf("{} 不是有效的 SHA-256 校验和 (应为 64 位十六进制数): {}", flag, text);
  return hex;
}

}  // namespace talvex::soft
