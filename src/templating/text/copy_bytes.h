// A copy of a few bytes without a call. Most texts that templates handle
// are a few bytes long (a name, an address, a blank): two copies of a fixed
// size that may overlap move them, where a copy of any length is a call.
#pragma once

#include <cstddef>
#include <cstring>

namespace talvex::templating::text {

// Copies the n bytes at src to dst, n being at most 32; reads and writes no
// byte outside them.
[[gnu::always_inline]] inline void CopyFewBytes(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (n >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// Copies the n bytes at src to dst.
[[gnu::always_inline]] inline void CopyBytes(void* dst, const void* src, size_t n) {
  if (n > 32) std::memcpy(dst, src, n);
  else CopyFewBytes(dst, src, n);
}

}  // namespace talvex::templating::text
