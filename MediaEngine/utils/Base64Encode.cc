/*
 * Writes bytes as NUL-terminated Base64 text into the caller's buffer and replaces the capacity
 * with the text length, NUL excluded.
 */
#include "MediaEngine/include/Base64Encode.h"

#include <cstring>
#include <string>

#include "platform/Crypto.h"

int Base64Encode(const std::uint8_t* data, std::int32_t length, char* out, std::int32_t* capacity) {
  if (length < 0 || capacity == nullptr || out == nullptr || (data == nullptr && length != 0)) {
    return -1;
  }
  // Length 4 needs 4 * 2 + 1 = 9 bytes; 64-bit arithmetic prevents overflow.
  const std::int64_t need = 4 * ((static_cast<std::int64_t>(length) + 2) / 3) + 1;
  if (*capacity < need) return -1;
  const std::string text = platform::crypto::base64Encode(data, static_cast<std::size_t>(length));
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *capacity = static_cast<std::int32_t>(text.size());
  return 0;
}
