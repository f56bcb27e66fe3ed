#pragma once
// The base library's growable text and byte values: `strutf8` (8-bit text, normally UTF-8),
// `strutf16` (UTF-16LE units) and `stream` (raw bytes), with conversions between UTF-8,
// UTF-16LE and GBK through iconv.
//
// Storage (shared by the three types, T the unit): capacity and length in units, and a block
// of capacity + 1 units, or none exactly when the capacity is 0. data[length] is always a zero
// unit. Capacities are powers of two: a value needing l units (with the terminator) gets the
// smallest power of two above l; a new value shrinks the block only when it needs less than
// half of it; appends never shrink. A value never exceeds 0x7FFFFFFF / sizeof(T) units; asking
// for more is a contract failure (stops debug builds; release builds leave the value as it was).
//
// Thread safety: none; a value belongs to one thread at a time and copies share nothing.

#include <cstdarg>
#include <cstdint>

namespace morvane::av::xp {

template <typename T>
class basic_xpbuf {
 public:
  basic_xpbuf() = default;
  virtual ~basic_xpbuf();
  basic_xpbuf(const basic_xpbuf& other) { assign(other.m_data, other.m_len); }
  basic_xpbuf& operator=(const basic_xpbuf& other) {
    if (this != &other) assign(other.m_data, other.m_len);
    return *this;
  }

  std::uint32_t capacity() const { return m_cap; }
  std::uint32_t length() const { return m_len; }
  bool empty() const { return m_len == 0; }
  // Null when there is no block.
  const T* data() const { return m_data; }
  T* data() { return m_data; }

  // The storage rules: 0 frees the block; new units are left unset.
  void SetLength(std::uint32_t n);
  void Reserve(std::uint32_t n);

 protected:
  void growx(std::uint64_t l);
  void shrinkx(std::uint64_t l);
  // Sets the value to n units copied from p (p may point into the value itself).
  void assign(const T* p, std::uint32_t n);
  void appendUnits(const T* p, std::uint32_t k);
  void freeAll();

  std::uint32_t m_cap = 0;
  std::uint32_t m_len = 0;
  T* m_data = nullptr;
};

class strutf16;

class strutf8 : public basic_xpbuf<char> {
 public:
  strutf8() = default;
  strutf8(const char* text, std::uint32_t len = 0);  // 0: up to the terminator
  strutf8(const char16_t* units, std::uint32_t count = 0);
  strutf8(const strutf16& text);
  strutf8(const strutf8& other) = default;

  strutf8& operator=(const strutf8& other) = default;
  strutf8& operator=(const char* text);
  strutf8& operator=(const strutf16& text);
  strutf8& assign(const char* bytes, std::uint32_t len);

  // A C string; an empty text when there is no block.
  const char* c_str() const { return m_data != nullptr ? m_data : ""; }

  strutf8& append(const char* bytes, std::uint32_t len);
  strutf8& append(const char* text);
  strutf8& append(const strutf8& other) { return append(other.m_data, other.m_len); }

  // printf into the value; the value is left empty when the result needs 512 KiB or more.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);
  void MakeLower();
  void MakeUpper();
  void Trim(bool right = true, bool left = true);
  // Index of the first match at or after start, or -1.
  int Find(const char* pattern, std::uint32_t start = 0, bool ignoreCase = false) const;
  int ReverseFind(const char* pattern, std::uint32_t fromEnd = 0, bool ignoreCase = false) const;
  void Replace(std::uint32_t pos, std::uint32_t count, const char* text);
  // count -1 means to the end.
  static strutf8 Mid(const strutf8& source, std::uint32_t pos, std::int32_t count = -1);
  void AppendMid(const strutf8& source, std::uint32_t pos, std::int32_t count = -1);
  int CompareMid(std::uint32_t pos, std::uint32_t count, const char* other) const;

  friend strutf8 operator+(const strutf8& a, const strutf8& b);
  friend strutf8 operator+(const strutf8& a, const char* b);
};

class strutf16 : public basic_xpbuf<char16_t> {
 public:
  strutf16() = default;
  // UTF-8 text converted; len 0 means up to the terminator.
  explicit strutf16(const char* utf8, std::uint32_t len = 0);
  strutf16(const char16_t* units, std::uint32_t count = 0);
  strutf16(const strutf8& text);
  strutf16(const strutf16& other) = default;

  strutf16& operator=(const strutf16& other) = default;
  // Null clears.
  strutf16& operator=(const char* utf8);
  strutf16& assign(const char16_t* units, std::uint32_t count);
  strutf16& append(const char16_t* units, std::uint32_t count = 0);

  void MakeLower();
  void MakeUpper();
  // Removes spaces (0x0020) only.
  void Trim(bool right = true, bool left = true);
  // Index of the first match at or after start, or 0xFFFFFFFF.
  std::uint32_t Find(const char16_t* pattern, std::uint32_t start = 0) const;
};

class stream : public basic_xpbuf<std::uint8_t> {
 public:
  stream() = default;
  stream(const void* bytes, std::uint32_t len);
  // C string; len 0 means up to the terminator.
  explicit stream(const char* text, std::uint32_t len);
  // The units' raw bytes, two per unit; count 0 means up to a 0 unit.
  explicit stream(const char16_t* units, std::uint32_t count);
  stream(const stream& other) = default;

  stream& operator=(const stream& other) = default;
  stream& operator=(const char* text);
  stream& operator=(const strutf8& text);
  stream& operator=(const strutf16& text);
  stream& assign(const void* bytes, std::uint32_t len);
  stream& append(const void* bytes, std::uint32_t len);
  void Replace(std::uint32_t pos, std::uint32_t count, const void* bytes, std::uint32_t len);

  // Hands the block to the caller (malloc'ed) and leaves the value empty.
  std::uint8_t* Detach();
  // Takes a malloc'ed block of n + 1 bytes whose byte n is 0.
  void Attach(std::uint8_t* block, std::uint32_t n);

  // Bits, most significant bit of each byte first.
  bool TestBit(std::uint32_t i) const;
  void SetBit(std::uint32_t i, bool value);
  void OrWith(const stream& other);
  void AndWith(const stream& other);
};

}  // namespace morvane::av::xp

namespace morvane::av {

// Conversions between "UTF-8", "UTF-16LE" and "GBK" (n: input length in bytes or units). A null
// or empty input, a converter that cannot be opened, an invalid sequence or an empty result
// answers false or 0 and leaves the target unchanged. The _buf forms hand a malloc'ed,
// zero-terminated buffer to the caller only when something was produced.
bool xp_gbk_to_utf16(const char* gbk, std::uint32_t n, xp::strutf16* out);
bool xp_utf8_to_utf16(const char* utf8, std::uint32_t n, xp::strutf16* out);
bool xp_utf16_to_utf8(const char16_t* units, std::uint32_t n, xp::strutf8* out);
bool xp_utf16_to_gbk(const char16_t* units, std::uint32_t n, xp::strutf8* out);
std::uint32_t xp_gbk_to_utf16_buf(const char* gbk, std::uint32_t n, char16_t** out);
std::uint32_t xp_utf8_to_utf16_buf(const char* utf8, std::uint32_t n, char16_t** out);
std::uint32_t xp_utf16_to_utf8_buf(const char16_t* units, std::uint32_t n, char** out);
std::uint32_t xp_utf16_to_gbk_buf(const char16_t* units, std::uint32_t n, char** out);

}  // namespace morvane::av
