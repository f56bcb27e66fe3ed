#pragma once
// Bounds-checked byte-stream readers and writers and small text routines of the transfer
// engine. A member takes a cursor, advanced past what it reads or writes, and the count of bytes
// left behind the cursor, which it checks first and decrements:
//   -1  the fixed-size part (a value or a length prefix) does not fit in what is left;
//   -2  a run (string or bytes) is longer than what is left.
// Readers always take the count: bytes come from the network or files. Writers fill our own
// buffers and may pass no count (nullptr); a byte run is then capped at 5000 bytes (-2 above).
// Results are 0 on success; nothing moves on failure. Multi-byte values are big-endian unless
// the name says Host.
//
// Thread safety: reentrant.

#include <cstddef>
#include <cstdint>
#include <string>

namespace openfalmo::bytes {

inline constexpr size_t kMaxUncheckedRun = 5000;

int readU8(const uint8_t*& p, size_t& left, uint8_t* v);
int readU16(const uint8_t*& p, size_t& left, uint16_t* v);
int readU32(const uint8_t*& p, size_t& left, uint32_t* v);
int readU16Host(const uint8_t*& p, size_t& left, uint16_t* v);
int readU32Host(const uint8_t*& p, size_t& left, uint32_t* v);
// Length-prefixed strings into `buf` of `bufSize` bytes: at most bufSize - 1 bytes are copied and
// a NUL ends them; the whole run is skipped. `runLen` (optional) receives the run's length.
int readString16(const uint8_t*& p, size_t& left, char* buf, size_t bufSize,
                 uint16_t* runLen = nullptr);
int readString8(const uint8_t*& p, size_t& left, char* buf, size_t bufSize);
int readString16Host(const uint8_t*& p, size_t& left, char* buf, size_t bufSize,
                     uint16_t* runLen = nullptr);
// A length-prefixed run without a copy: `*view` points into the stream.
int readView16(const uint8_t*& p, size_t& left, const uint8_t** view, uint16_t* len);

int writeU8(uint8_t*& p, size_t* left, uint8_t v);
int writeU16(uint8_t*& p, size_t* left, uint16_t v);
int writeU32(uint8_t*& p, size_t* left, uint32_t v);
int writeU8Host(uint8_t*& p, size_t* left, uint8_t v);
int writeU16Host(uint8_t*& p, size_t* left, uint16_t v);
int writeU32Host(uint8_t*& p, size_t* left, uint32_t v);
int writeBytes(uint8_t*& p, size_t* left, const void* data, size_t len);
// Length-prefixed runs; a run longer than the prefix can say is -2.
int writeBytes16(uint8_t*& p, size_t* left, const void* data, size_t len);
int writeBytes8(uint8_t*& p, size_t* left, const void* data, size_t len);
int writeBytes16Host(uint8_t*& p, size_t* left, const void* data, size_t len);

// Into a buffer with room for them, no cursor.
void putU16(uint8_t* out, uint16_t v);
void putU32(uint8_t* out, uint32_t v);
// Copies 2 or 4 bytes in reverse order.
void reverse2(const void* in, void* out);
void reverse4(const void* in, void* out);

// Upper-case hex of every byte of `s` ("0123456789ABCDEF").
std::string hexUpper(const std::string& s);
// Lower-case hex of `len` bytes into `out` (2 * len characters, then a NUL when there is room).
// -1 without data or buffer, or when `outSize` is under 2 * len.
int hexLowerInto(const void* data, size_t len, char* out, size_t outSize);
// The byte of two hex digits; any other character counts as 0.
uint8_t hexPair(char hi, char lo);
// Decodes `len` characters into len / 2 bytes of `out`; an odd last character is ignored.
size_t hexDecode(const char* text, size_t len, uint8_t* out);
// Two lower-case hex characters of a byte.
std::string byteHex(uint8_t b);

// |v| as unsigned (2147483648 for INT32_MIN) and -|v| (INT32_MIN stays INT32_MIN): no overflow.
uint32_t absValue(int32_t v);
int32_t negAbsValue(int32_t v);

bool endsWith(const std::string& s, const std::string& suffix);
// Strips spaces, tabs, carriage returns and line feeds from both ends.
void trimInPlace(std::string& s);
// Copies the text before the first `pattern` (all of it when there is none) into `buf` (at
// most bufSize - 1 bytes and a NUL) and returns the position after the pattern, or the text's
// length.
size_t splitFirst(const std::string& text, const std::string& pattern, char* buf, size_t bufSize);
// Over `count` sorted elements of `size` bytes: the equal element (`*found` true), else the first
// greater one (`*found` false), else nullptr.
const void* binarySearch(const void* key, const void* base, size_t count, size_t size,
                         int (*compare)(const void*, const void*), bool* found);

}  // namespace openfalmo::bytes
