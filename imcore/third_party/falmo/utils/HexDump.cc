/*
 * Turns a byte buffer into readable hex text in two layouts. One builds fixed-width rows with a
 * character column and limits the input; the other builds a running list with separators and
 * limits the output.
 */
#include "imcore/third_party/falmo/utils/HexDump.h"

#include <cctype>
#include <cstdio>

namespace openfalmo {

std::string formatHexDump(const void* data, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (data == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  if (len > kHexDumpMaxBytes) len = kHexDumpMaxBytes;
  std::string out;
  // Rows rounded up, each 8 + 40 + 16 + 1 = 65 characters.
  out.reserve((len + 15) / 16 * 65);
  for (size_t row = 0; row < len; row += 16) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "0x%04x: ", static_cast<unsigned>(row));
    out += prefix;
    const size_t n = len - row < 16 ? len - row : 16;
    // The prefix is 8 characters for every offset under the size limit, so this is the row's
    // start.
    const size_t rowStart = out.size() - 8;
    for (size_t i = 0; i < n; ++i) {
      out += kDigits[p[row + i] >> 4];
      out += kDigits[p[row + i] & 0xF];
      if (i % 2 == 1) out += ' ';
    }
    // Pads to column 48: a full row needs nothing, 3 bytes take 7 columns and get 33 spaces.
    out.append(rowStart + 48 - out.size(), ' ');
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = p[row + i];
      out += std::isgraph(c) ? static_cast<char>(c) : '.';
    }
    out += '\n';
  }
  return out;
}

std::string formatHexBytes(const void* data, size_t len) {
  if (data == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    char piece[16];
    int n = 0;
    if (i % 16 == 0) {
      // The offset is cut to 16 bits, so it starts again at 0000 after 65536 bytes.
      n = std::snprintf(piece, sizeof piece, "%04hX: ", static_cast<unsigned short>(i));
      if (out.size() + n > kHexBytesMaxText) break;
      out.append(piece, n);
    }
    const size_t k = i % 16 + 1;
    const char* sep = k == 4 || k == 12 ? " - " : k == 8 ? " | " : k == 16 ? "\n" : " ";
    n = std::snprintf(piece, sizeof piece, "%02X%s", p[i], sep);
    if (out.size() + n > kHexBytesMaxText) break;
    out.append(piece, n);
  }
  return out;
}

}  // namespace openfalmo
