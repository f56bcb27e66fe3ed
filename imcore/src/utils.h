#pragma once
// Small stateless helpers of the messaging core: formatting, hex, Base64, URL encoding,
// directories, random numbers, a process-wide counter and the log-upload file helpers.
//
// Thread safety: all reentrant; the random device and the counter are process-wide (the counter
// is atomic; the device is read without a lock, one read per draw).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace imcore {

// Exact printf-style formatting (no length cap); "(string_format error)" when the format
// fails. The text ends at the first NUL byte.
std::string string_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string UInt64ToString(uint64_t v);
// Two lower-case hex digits per byte; empty for null data or length 0.
std::string ToHexString(const char* data, size_t len);
inline std::string ToHexString(const std::string& bytes) {
  return ToHexString(bytes.data(), bytes.size());
}
// RFC 4648 with padding, no line breaks.
std::string Base64Encode(const unsigned char* data, int len);
// Letters, digits and "-._~" kept; every other byte as %XX (upper case).
std::string UrlEncode(const std::string& text);
// One level. An existing directory is accepted without calling mkdir; `quiet` silences the two
// log lines (the SDK entry's use).
bool MkDir(const std::string& path, int mode, bool quiet = false);

std::random_device& GetRandomDevice();
uint32_t GetRandomU32(std::random_device& rd);
uint64_t GetRandomU64(std::random_device& rd);

// A process-wide counter seeded once from the clock (microseconds, kept to 32 bits).
std::atomic<uint64_t>* GetProcessStartTime();
// Adds 1 and answers the new value.
uint64_t AtomicIncrement(std::atomic<uint64_t>* counter);

// Appends the last `limit_mib` MiB of the file to `out` (the whole file when smaller; 0 means
// 10 MiB). False, leaving `out` untouched, when the file cannot be opened.
bool ReadFileTail(const std::string& path, std::string& out, int limit_mib);
// Gzips `data` through a temporary file named from `prefix` into `out`. When the gzip stream
// would exceed `limit_mib` MiB (0 = 10 MiB), the newest part of the data is compressed so the
// whole stream fits: `out` always inflates to a tail of `data`. False on empty data or a file
// error.
bool GzipViaTempFile(const std::string& prefix, const std::string& data, std::string& out,
                     int limit_mib);

}  // namespace imcore
