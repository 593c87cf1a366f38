/*
 * Reads a MAC address into the low 48 bits of an integer, first byte highest, and writes it back
 * in one spelling. NormalizeMac chains the two, so differently written forms of one address become
 * equal texts.
 */
#include "inventory/mac.h"

namespace talvex::inventory {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::uint64_t> ParseMac(std::string_view text) {
  if (text.size() != 17) return Errorf("MAC 地址无效: {}", text);
  const char sep = text[2];
  if (sep != ':' && sep != '-') return Errorf("MAC 地址无效: {}", text);
  std::uint64_t out = 0;
  for (size_t i = 0; i < 6; ++i) {
    // Byte i starts at 3 * i (0, 3, up to 15), with its separator just before it. The length check
    // of 17 keeps at + 1 in range.
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != sep) return Errorf("MAC 地址无效: {}", text);
    const int hi = hexValue(text[at]);
    const int lo = hexValue(text[at + 1]);
    if (hi < 0 || lo < 0) return Errorf("MAC 地址无效: {}", text);
    out = (out << 8) | static_cast<std::uint64_t>(hi * 16 + lo);
  }
  return out;
}

std::string FormatMac(std::uint64_t mac) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(17, ':');
  for (int i = 0; i < 6; ++i) {
    // The first byte is shifted down by 40 bits and the last by 0.
    const unsigned byte = static_cast<unsigned>((mac >> (8 * (5 - i))) & 0xff);
    out[static_cast<size_t>(i * 3)] = kDigits[byte >> 4];
    out[static_cast<size_t>(i * 3 + 1)] = kDigits[byte & 0xf];
  }
  return out;
}

Result<std::string> NormalizeMac(std::string_view text) {
  Result<std::uint64_t> mac = ParseMac(text);
  if (!mac) return mac.error();
  return FormatMac(*mac);
}

}  // namespace talvex::inventory
