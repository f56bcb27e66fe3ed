#pragma once
// Hex dumps of byte buffers for log lines (replies that fail to decrypt or parse). Each call
// returns its own text.
//
// formatHexDump: at most 16128 bytes (1008 rows); one 65-character row per 16 bytes:
//   "0x%04x: " offset | 40 columns: two upper-case digits per byte, a space after every second
//   byte (a last, partial row padded with spaces) | from column 48 each byte itself when
//   printable (isgraph), else "." | "\n".
// formatHexBytes: per byte "%02X" after a "%04hX: " offset prefix at every 16th byte, then a
//   separator by position in its 16: " - " after the 4th and 12th, " | " after the 8th, "\n"
//   after the 16th, " " otherwise; the text stops at 256 KiB.
//
// Thread safety: reentrant.

#include <cstddef>
#include <cstdint>
#include <string>

namespace openfalmo {

inline constexpr size_t kHexDumpMaxBytes = 16128;
inline constexpr size_t kHexBytesMaxText = 256 * 1024;

std::string formatHexDump(const void* data, size_t len);
std::string formatHexBytes(const void* data, size_t len);

}  // namespace openfalmo
