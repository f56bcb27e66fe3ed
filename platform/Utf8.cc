/*
 * Checks a byte range in one pass: the lead byte sets the sequence length, continuation bytes
 * build the code point, and the finished value is tested against its permitted range.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace platform {

bool isValidUtf8(const void* data, std::size_t n) {
  const auto* s = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {  // 0xC0 and 0xC1 could only start overlong forms
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // E0 80 80 gives 0, overlong for three bytes; ED A0 80 gives the surrogate 0xD800; F4 90 80 80
    // gives 0x110000, past the end.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace platform
