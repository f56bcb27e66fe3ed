#include "avbase/common/xpstream.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avbase/common/xpcheck.h"

namespace morvane::av::xp {

namespace {

constexpr const char* kStreamTag = "xpstream";

std::uint64_t pow2Above(std::uint64_t l) {
  std::uint64_t p = 1;
  while (p <= l) p <<= 1;
  return p;
}

template <typename T>
std::uint32_t unitLen(const T* p) {
  std::uint32_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

}  // namespace

template <typename T>
basic_xpbuf<T>::~basic_xpbuf() {
  std::free(m_data);
}

template <typename T>
void basic_xpbuf<T>::freeAll() {
  std::free(m_data);
  m_data = nullptr;
  m_cap = 0;
  m_len = 0;
}

template <typename T>
void basic_xpbuf<T>::growx(std::uint64_t l) {
  if (l > 0x7FFFFFFF / sizeof(T)) {
    xp_contract_failed(kStreamTag, "_l <= 0x7FFFFFFF/sizeof(T)");
    return;
  }
  std::uint64_t p = pow2Above(l);
  if (m_cap >= p) return;
  auto* block = static_cast<T*>(std::realloc(m_data, (p + 1) * sizeof(T)));
  if (block == nullptr) {
    xp_contract_failed(kStreamTag, "data");
    return;
  }
  if (m_data == nullptr) block[0] = 0;
  m_data = block;
  m_cap = static_cast<std::uint32_t>(p);
}

template <typename T>
void basic_xpbuf<T>::shrinkx(std::uint64_t l) {
  if (l == 0) {
    freeAll();
    return;
  }
  if (l > 0x7FFFFFFF / sizeof(T)) {
    xp_contract_failed(kStreamTag, "_l <= 0x7FFFFFFF/sizeof(T)");
    return;
  }
  std::uint64_t p = pow2Above(l);
  if (p >= m_cap) return;
  auto* block = static_cast<T*>(std::realloc(m_data, (p + 1) * sizeof(T)));
  if (block == nullptr) {
    xp_contract_failed(kStreamTag, "data");
    return;
  }
  m_data = block;
  m_cap = static_cast<std::uint32_t>(p);
  if (m_len > m_cap) m_len = m_cap;
}

template <typename T>
void basic_xpbuf<T>::SetLength(std::uint32_t n) {
  if (n == 0) {
    freeAll();
    return;
  }
  if (static_cast<std::uint64_t>(n) + 1 < m_cap / 2) {
    shrinkx(static_cast<std::uint64_t>(n) + 1);
  } else if (n >= m_cap) {
    growx(static_cast<std::uint64_t>(n) + 1);
  }
  if (n > m_cap) return;  // growth refused
  m_len = n;
  m_data[n] = 0;
}

template <typename T>
void basic_xpbuf<T>::Reserve(std::uint32_t n) {
  if (m_cap < n) growx(static_cast<std::uint64_t>(n) + 1);
}

template <typename T>
void basic_xpbuf<T>::assign(const T* p, std::uint32_t n) {
  if (p == nullptr || n == 0) {
    freeAll();
    return;
  }
  if (m_data != nullptr && p >= m_data && p <= m_data + m_cap) {
    // A piece of this value: copy it out before the block moves.
    basic_xpbuf<T> tmp;
    tmp.assign(p, n);
    assign(tmp.m_data, tmp.m_len);
    return;
  }
  SetLength(n);
  if (m_len != n) return;
  std::memcpy(m_data, p, n * sizeof(T));
}

template <typename T>
void basic_xpbuf<T>::appendUnits(const T* p, std::uint32_t k) {
  if (p == nullptr || k == 0) return;
  if (m_data != nullptr && p >= m_data && p <= m_data + m_cap) {
    basic_xpbuf<T> tmp;
    tmp.assign(p, k);
    appendUnits(tmp.m_data, tmp.m_len);
    return;
  }
  std::uint64_t m = static_cast<std::uint64_t>(m_len) + k;
  if (m >= m_cap) growx(m + 1);
  if (m > m_cap) return;
  std::memcpy(m_data + m_len, p, k * sizeof(T));
  m_len = static_cast<std::uint32_t>(m);
  m_data[m_len] = 0;
}

template class basic_xpbuf<char>;
template class basic_xpbuf<char16_t>;
template class basic_xpbuf<std::uint8_t>;

// ---- strutf8 ----

strutf8::strutf8(const char* text, std::uint32_t len) {
  if (text != nullptr) assign(text, len == 0 ? unitLen(text) : len);
}

strutf8::strutf8(const char16_t* units, std::uint32_t count) {
  if (units != nullptr) xp_utf16_to_utf8(units, count == 0 ? unitLen(units) : count, this);
}

strutf8::strutf8(const strutf16& text) {
  if (!text.empty()) xp_utf16_to_utf8(text.data(), text.length(), this);
}

strutf8& strutf8::operator=(const char* text) {
  basic_xpbuf::assign(text, text != nullptr ? unitLen(text) : 0);
  return *this;
}

strutf8& strutf8::operator=(const strutf16& text) {
  if (text.empty()) {
    freeAll();
  } else {
    strutf8 converted;
    if (xp_utf16_to_utf8(text.data(), text.length(), &converted)) *this = converted;
  }
  return *this;
}

strutf8& strutf8::assign(const char* bytes, std::uint32_t len) {
  basic_xpbuf::assign(bytes, len);
  return *this;
}

strutf8& strutf8::append(const char* bytes, std::uint32_t len) {
  appendUnits(bytes, len);
  return *this;
}

strutf8& strutf8::append(const char* text) {
  if (text != nullptr) appendUnits(text, unitLen(text));
  return *this;
}

void strutf8::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void strutf8::FormatV(const char* format, va_list args) {
  if (format == nullptr) {
    freeAll();
    return;
  }
  std::uint32_t size = m_len > 1024 ? m_len : 1024;
  while (size < 524289) {
    SetLength(size);
    if (m_len != size) break;
    va_list copy;
    va_copy(copy, args);
    int r = std::vsnprintf(m_data, size, format, copy);
    va_end(copy);
    if (r >= 0 && static_cast<std::uint32_t>(r) < size) {
      SetLength(static_cast<std::uint32_t>(r));
      return;
    }
    size *= 2;
  }
  freeAll();
}

void strutf8::MakeLower() {
  for (std::uint32_t i = 0; i < m_len;) {
    auto c = static_cast<unsigned char>(m_data[i]);
    if (c >= 0x80) {
      // Lead byte of a multibyte sequence: skip its continuation bytes, never past the end.
      std::uint32_t skip = (c & 0x20) ? 2 : 1;
      i += 1;
      for (std::uint32_t k = 0; k < skip && i < m_len; ++k) ++i;
      continue;
    }
    if (c >= 'A' && c <= 'Z') m_data[i] = static_cast<char>(c - 'A' + 'a');
    ++i;
  }
}

void strutf8::MakeUpper() {
  for (std::uint32_t i = 0; i < m_len;) {
    auto c = static_cast<unsigned char>(m_data[i]);
    if (c >= 0x80) {
      std::uint32_t skip = (c & 0x20) ? 2 : 1;
      i += 1;
      for (std::uint32_t k = 0; k < skip && i < m_len; ++k) ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') m_data[i] = static_cast<char>(c - 'a' + 'A');
    ++i;
  }
}

namespace {

bool isTrimByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

char foldCase(char c, bool ignoreCase) {
  return ignoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void strutf8::Trim(bool right, bool left) {
  std::uint32_t end = m_len;
  std::uint32_t begin = 0;
  if (right) {
    while (end > 0 && isTrimByte(m_data[end - 1])) --end;
  }
  if (left) {
    while (begin < end && isTrimByte(m_data[begin])) ++begin;
  }
  if (begin == 0 && end == m_len) return;
  if (begin >= end) {
    freeAll();
    return;
  }
  std::memmove(m_data, m_data + begin, end - begin);
  SetLength(end - begin);
}

int strutf8::Find(const char* pattern, std::uint32_t start, bool ignoreCase) const {
  if (pattern == nullptr || start >= m_len) return -1;
  const std::uint32_t n = unitLen(pattern);
  if (n == 0) return static_cast<int>(start);
  if (n > m_len - start) return -1;
  // Knuth-Morris-Pratt failure table; on the stack for short patterns.
  int stackTable[51];
  int* table = n < 51 ? stackTable : static_cast<int*>(std::malloc(n * sizeof(int)));
  if (table == nullptr) return -1;
  table[0] = 0;
  for (std::uint32_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && foldCase(pattern[i], ignoreCase) != foldCase(pattern[k], ignoreCase)) {
      k = table[k - 1];
    }
    if (foldCase(pattern[i], ignoreCase) == foldCase(pattern[k], ignoreCase)) ++k;
    table[i] = static_cast<int>(k);
  }
  int found = -1;
  for (std::uint32_t i = start, k = 0; i < m_len; ++i) {
    while (k > 0 && foldCase(m_data[i], ignoreCase) != foldCase(pattern[k], ignoreCase)) {
      k = table[k - 1];
    }
    if (foldCase(m_data[i], ignoreCase) == foldCase(pattern[k], ignoreCase)) ++k;
    if (k == n) {
      found = static_cast<int>(i + 1 - n);
      break;
    }
  }
  if (table != stackTable) std::free(table);
  return found;
}

int strutf8::ReverseFind(const char* pattern, std::uint32_t fromEnd, bool ignoreCase) const {
  if (pattern == nullptr) return -1;
  const std::uint32_t n = unitLen(pattern);
  if (n == 0 || static_cast<std::uint64_t>(n) + fromEnd > m_len) return -1;
  for (std::int64_t pos = static_cast<std::int64_t>(m_len) - fromEnd - n; pos >= 0; --pos) {
    std::uint32_t k = 0;
    while (k < n && foldCase(m_data[pos + k], ignoreCase) == foldCase(pattern[k], ignoreCase)) {
      ++k;
    }
    if (k == n) return static_cast<int>(pos);
  }
  return -1;
}

void strutf8::Replace(std::uint32_t pos, std::uint32_t count, const char* text) {
  if (text == nullptr || pos > m_len || static_cast<std::uint64_t>(pos) + count > m_len) return;
  strutf8 result;
  result.assign(m_data, pos);
  result.append(text);
  result.append(m_data + pos + count, m_len - pos - count);
  *this = result;
}

strutf8 strutf8::Mid(const strutf8& source, std::uint32_t pos, std::int32_t count) {
  strutf8 out;
  if (count == -1) {
    if (pos < source.m_len) out.assign(source.m_data + pos, source.m_len - pos);
    return out;
  }
  if (count < 0 ||
      static_cast<std::uint64_t>(pos) + static_cast<std::uint32_t>(count) > source.m_len) {
    return out;
  }
  if (count > 0) out.assign(source.m_data + pos, static_cast<std::uint32_t>(count));
  return out;
}

void strutf8::AppendMid(const strutf8& source, std::uint32_t pos, std::int32_t count) {
  if (count != -1 &&
      (count < 0 ||
       static_cast<std::uint64_t>(pos) + static_cast<std::uint32_t>(count) > source.m_len)) {
    return;
  }
  append(Mid(source, pos, count));
}

int strutf8::CompareMid(std::uint32_t pos, std::uint32_t count, const char* other) const {
  if (other == nullptr || static_cast<std::uint64_t>(pos) + count > m_len) return -1;
  strutf8 piece = Mid(*this, pos, static_cast<std::int32_t>(count));
  return std::strcmp(piece.c_str(), other);
}

strutf8 operator+(const strutf8& a, const strutf8& b) {
  strutf8 out(a);
  out.append(b);
  return out;
}

strutf8 operator+(const strutf8& a, const char* b) {
  strutf8 out(a);
  out.append(b);
  return out;
}

// ---- strutf16 ----

strutf16::strutf16(const char* utf8, std::uint32_t len) {
  if (utf8 != nullptr) xp_utf8_to_utf16(utf8, len == 0 ? unitLen(utf8) : len, this);
}

strutf16::strutf16(const char16_t* units, std::uint32_t count) {
  if (units != nullptr) basic_xpbuf::assign(units, count == 0 ? unitLen(units) : count);
}

strutf16::strutf16(const strutf8& text) {
  if (!text.empty()) xp_utf8_to_utf16(text.data(), text.length(), this);
}

strutf16& strutf16::operator=(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') {
    freeAll();
  } else {
    strutf16 converted;
    if (xp_utf8_to_utf16(utf8, unitLen(utf8), &converted)) *this = converted;
  }
  return *this;
}

strutf16& strutf16::assign(const char16_t* units, std::uint32_t count) {
  basic_xpbuf::assign(units, count);
  return *this;
}

strutf16& strutf16::append(const char16_t* units, std::uint32_t count) {
  if (units != nullptr) appendUnits(units, count == 0 ? unitLen(units) : count);
  return *this;
}

void strutf16::MakeLower() {
  for (std::uint32_t i = 0; i < m_len; ++i) {
    if (m_data[i] >= u'A' && m_data[i] <= u'Z') m_data[i] = m_data[i] - u'A' + u'a';
  }
}

void strutf16::MakeUpper() {
  for (std::uint32_t i = 0; i < m_len; ++i) {
    if (m_data[i] >= u'a' && m_data[i] <= u'z') m_data[i] = m_data[i] - u'a' + u'A';
  }
}

void strutf16::Trim(bool right, bool left) {
  std::uint32_t end = m_len;
  std::uint32_t begin = 0;
  if (right) {
    while (end > 0 && m_data[end - 1] == u' ') --end;
  }
  if (left) {
    while (begin < end && m_data[begin] == u' ') ++begin;
  }
  if (begin == 0 && end == m_len) return;
  if (begin >= end) {
    freeAll();
    return;
  }
  std::memmove(m_data, m_data + begin, (end - begin) * sizeof(char16_t));
  SetLength(end - begin);
}

std::uint32_t strutf16::Find(const char16_t* pattern, std::uint32_t start) const {
  if (pattern == nullptr || start >= m_len) return 0xFFFFFFFFu;
  const std::uint32_t n = unitLen(pattern);
  if (n == 0) return start;
  for (std::uint32_t i = start; n <= m_len - i; ++i) {
    if (std::memcmp(m_data + i, pattern, n * sizeof(char16_t)) == 0) return i;
  }
  return 0xFFFFFFFFu;
}

// ---- stream ----

stream::stream(const void* bytes, std::uint32_t len) {
  basic_xpbuf::assign(static_cast<const std::uint8_t*>(bytes), len);
}

stream::stream(const char* text, std::uint32_t len) {
  if (text != nullptr) {
    basic_xpbuf::assign(reinterpret_cast<const std::uint8_t*>(text),
                        len == 0 ? unitLen(text) : len);
  }
}

stream::stream(const char16_t* units, std::uint32_t count) {
  if (units != nullptr) {
    std::uint32_t n = count == 0 ? unitLen(units) : count;
    basic_xpbuf::assign(reinterpret_cast<const std::uint8_t*>(units), n * 2);
  }
}

stream& stream::operator=(const char* text) {
  basic_xpbuf::assign(reinterpret_cast<const std::uint8_t*>(text),
                      text != nullptr ? unitLen(text) : 0);
  return *this;
}

stream& stream::operator=(const strutf8& text) {
  basic_xpbuf::assign(reinterpret_cast<const std::uint8_t*>(text.data()), text.length());
  return *this;
}

stream& stream::operator=(const strutf16& text) {
  basic_xpbuf::assign(reinterpret_cast<const std::uint8_t*>(text.data()), text.length() * 2);
  return *this;
}

stream& stream::assign(const void* bytes, std::uint32_t len) {
  basic_xpbuf::assign(static_cast<const std::uint8_t*>(bytes), len);
  return *this;
}

stream& stream::append(const void* bytes, std::uint32_t len) {
  appendUnits(static_cast<const std::uint8_t*>(bytes), len);
  return *this;
}

void stream::Replace(std::uint32_t pos, std::uint32_t count, const void* bytes, std::uint32_t len) {
  if (bytes == nullptr || pos > m_len || static_cast<std::uint64_t>(pos) + count > m_len) return;
  stream result(m_data, pos);
  result.append(bytes, len);
  result.append(m_data + pos + count, m_len - pos - count);
  *this = result;
}

std::uint8_t* stream::Detach() {
  std::uint8_t* block = m_data;
  m_data = nullptr;
  m_cap = 0;
  m_len = 0;
  return block;
}

void stream::Attach(std::uint8_t* block, std::uint32_t n) {
  std::free(m_data);
  m_data = block;
  m_cap = block != nullptr ? n : 0;
  m_len = m_cap;
}

bool stream::TestBit(std::uint32_t i) const {
  if (i / 8 >= m_len) return false;
  return (m_data[i / 8] >> (7 - i % 8)) & 1;
}

void stream::SetBit(std::uint32_t i, bool value) {
  std::uint32_t byte = i / 8;
  if (byte >= m_len) {
    std::uint32_t old = m_len;
    SetLength(byte + 1);
    if (m_len != byte + 1) return;
    std::memset(m_data + old, 0, byte + 1 - old);
  }
  auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
  if (value) {
    m_data[byte] |= mask;
  } else {
    m_data[byte] &= static_cast<std::uint8_t>(~mask);
  }
}

void stream::OrWith(const stream& other) {
  for (std::uint32_t i = 0; i < m_len && i < other.m_len; ++i) m_data[i] |= other.m_data[i];
}

void stream::AndWith(const stream& other) {
  for (std::uint32_t i = 0; i < m_len && i < other.m_len; ++i) m_data[i] &= other.m_data[i];
}

}  // namespace morvane::av::xp

namespace morvane::av {

namespace {

// Converts inLen bytes from one encoding to another into a malloc'ed block of outCap bytes
// (plus a zero unit). Answers the bytes produced (0 on any failure, block freed).
std::size_t convertCharset(const char* from, const char* to, const char* in, std::size_t inLen,
                           std::size_t outCap, char** out) {
  *out = nullptr;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char* block = static_cast<char*>(std::malloc(outCap + 2));
  if (block == nullptr) {
    iconv_close(cd);
    return 0;
  }
  char* src = const_cast<char*>(in);
  std::size_t srcLeft = inLen;
  char* dst = block;
  std::size_t dstLeft = outCap;
  bool ok = true;
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
      ok = false;
      break;
    }
  }
  if (ok && iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
    ok = false;
  }
  iconv_close(cd);
  std::size_t produced = outCap - dstLeft;
  if (!ok || produced == 0) {
    std::free(block);
    return 0;
  }
  block[produced] = 0;
  block[produced + 1] = 0;
  *out = block;
  return produced;
}

}  // namespace

std::uint32_t xp_gbk_to_utf16_buf(const char* gbk, std::uint32_t n, char16_t** out) {
  if (gbk == nullptr || n == 0 || out == nullptr) return 0;
  char* block;
  std::size_t bytes = convertCharset("GBK", "UTF-16LE", gbk, n, 2ull * n + 2, &block);
  *out = reinterpret_cast<char16_t*>(block);
  return static_cast<std::uint32_t>(bytes / 2);
}

std::uint32_t xp_utf8_to_utf16_buf(const char* utf8, std::uint32_t n, char16_t** out) {
  if (utf8 == nullptr || n == 0 || out == nullptr) return 0;
  char* block;
  std::size_t bytes = convertCharset("UTF-8", "UTF-16LE", utf8, n, 2ull * n + 2, &block);
  *out = reinterpret_cast<char16_t*>(block);
  return static_cast<std::uint32_t>(bytes / 2);
}

std::uint32_t xp_utf16_to_utf8_buf(const char16_t* units, std::uint32_t n, char** out) {
  if (units == nullptr || n == 0 || out == nullptr) return 0;
  return static_cast<std::uint32_t>(convertCharset(
      "UTF-16LE", "UTF-8", reinterpret_cast<const char*>(units), 2ull * n, 3ull * n + 1, out));
}

std::uint32_t xp_utf16_to_gbk_buf(const char16_t* units, std::uint32_t n, char** out) {
  if (units == nullptr || n == 0 || out == nullptr) return 0;
  return static_cast<std::uint32_t>(convertCharset(
      "UTF-16LE", "GBK", reinterpret_cast<const char*>(units), 2ull * n, 2ull * n + 1, out));
}

namespace {

template <typename Conv, typename In, typename Out>
bool convertInto(Conv conv, const In* in, std::uint32_t n, Out* target) {
  if (target == nullptr) return false;
  decltype(target->data()) block = nullptr;
  std::uint32_t produced = conv(in, n, &block);
  if (produced == 0) return false;
  target->assign(block, produced);
  std::free(block);
  return true;
}

}  // namespace

bool xp_gbk_to_utf16(const char* gbk, std::uint32_t n, xp::strutf16* out) {
  return convertInto(xp_gbk_to_utf16_buf, gbk, n, out);
}

bool xp_utf8_to_utf16(const char* utf8, std::uint32_t n, xp::strutf16* out) {
  return convertInto(xp_utf8_to_utf16_buf, utf8, n, out);
}

bool xp_utf16_to_utf8(const char16_t* units, std::uint32_t n, xp::strutf8* out) {
  return convertInto(xp_utf16_to_utf8_buf, units, n, out);
}

bool xp_utf16_to_gbk(const char16_t* units, std::uint32_t n, xp::strutf8* out) {
  return convertInto(xp_utf16_to_gbk_buf, units, n, out);
}

}  // namespace morvane::av
