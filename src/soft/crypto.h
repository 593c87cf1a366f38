// SHA-256 through OpenSSL's libcrypto, loaded when something first needs a
// digest. libcrypto uses the processor's SHA instructions, several times
// faster than a portable implementation; most runs of the program hash
// nothing, so they do not pay for mapping the library at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace talvex::soft {

using Sha256Digest = std::array<uint8_t, 32>;

// Lower-case hexadecimal, 64 characters.
std::string HexDigest(const Sha256Digest& digest);

// One running digest. Not shareable between threads; each thread makes its
// own. Create() loads libcrypto on first use (once per process) and says
// which library is missing.
class Sha256 {
 public:
  static Result<Sha256> Create();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // Starts a new digest; the previous one, if any, is dropped.
  void Reset();
  void Update(const void* data, size_t size);
  Sha256Digest Finish();

 private:
  explicit Sha256(void* ctx) : ctx_(ctx) {}
  void* ctx_ = nullptr;
};

// The digest of a whole regular file, read with `hasher` (reset first).
// `fd` is an open descriptor positioned at the start; it stays open. `path`
// names it in errors; `buffer` is scratch space the caller keeps across calls.
Result<Sha256Digest> HashFd(Sha256& hasher, int fd, std::string_view path, std::string& buffer);

// The digest of a byte string.
Result<Sha256Digest> HashBytes(std::string_view data);

// The digest of the file at `path`, as HexDigest writes it.
Result<std::string> HashFile(const std::string& path);

// HashFile, compared with `expected` when that is not empty: a mismatch is
// refused with both digests ("校验和不匹配: 期望 X, 实际 Y: FILE", the file
// as `shown`).
Result<std::string> CheckFileSha256(const std::string& path, const std::string& shown,
                                    const std::string& expected);

// A checksum as given by an operator: 64 hexadecimal digits in either case,
// returned in lower case; anything else is refused. `flag` names where it
// came from in the error ("--sha256").
Result<std::string> ParseSha256Hex(std::string_view text, std::string_view flag);

}  // namespace talvex::soft
