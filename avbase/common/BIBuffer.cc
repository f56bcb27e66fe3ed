/*
 * Holds bytes and text in malloc'ed blocks and copies, joins and converts them. CBIBuffer grows
 * through Alloc, which hands the old block back so that its callers can copy from it before
 * freeing it. The counted values are filled either by copying (dupBytes, setStr, setU16) or by
 * taking over a block that an xp_ converter produced (storeUtf8, storeUtf16). In both cases the
 * new block is complete before the old one is freed. Lengths leave out the terminator, and a copy
 * that runs out of memory leaves the value empty, so several bi_ helpers detect failure by
 * comparing lengths afterwards.
 */
#include "avbase/common/BIBuffer.h"

#include <cstdlib>
#include <cstring>

#include "avbase/common/xputil.h"

namespace morvane::av {

// ---- CBIBuffer ----

CBIBuffer::CBIBuffer(const CBIBuffer& other) { SetBuffer(other.m_pData, other.m_uLen); }

// Copies the bytes only: the target keeps its own growth unit, and its block is reused when the
// capacity suffices.
CBIBuffer& CBIBuffer::operator=(const CBIBuffer& other) {
  if (this != &other) SetBuffer(other.m_pData, other.m_uLen);
  return *this;
}

CBIBuffer& CBIBuffer::operator=(const tag_bi_buf& other) {
  SetBufferFromBiBuf(other);
  return *this;
}

CBIBuffer::~CBIBuffer() { std::free(m_pData); }

// The growth unit survives, so a cleared buffer grows in the same steps as before.
bool CBIBuffer::Clear() {
  std::free(m_pData);
  m_pData = nullptr;
  m_uLen = 0;
  m_uCapacity = 0;
  return true;
}

// Returns true once n bytes fit, whether the block was reused or replaced. *old is non-null only
// if an earlier block was replaced; the caller then copies what it needs from it and frees it. n
// must be at least 1, because n - 1 is unsigned. New bytes are not initialised.
bool CBIBuffer::Alloc(std::uint32_t n, std::uint8_t** old) {
  *old = nullptr;
  // A large enough block is kept even when n is much smaller, so shrinking changes the length and
  // not the capacity.
  if (m_pData != nullptr && m_uCapacity >= n) {
    m_uLen = n;
    return true;
  }
  // Rounds n up to a multiple of the unit: with unit 16, n = 20 gives 16 * (19 / 16 + 1) = 32, and
  // n = 16 gives exactly 16. The 64-bit product lets the next line reject a capacity that does not
  // fit 32 bits.
  std::uint64_t cap = static_cast<std::uint64_t>(m_uGrowUnit) * ((n - 1) / m_uGrowUnit + 1);
  auto* block = cap <= 0xFFFFFFFFull ? static_cast<std::uint8_t*>(std::malloc(cap)) : nullptr;
  // Failure also frees the old block, so callers must not use pointers into it afterwards.
  if (block == nullptr) {
    Clear();
    return false;
  }
  *old = m_pData;
  m_pData = block;
  m_uCapacity = static_cast<std::uint32_t>(cap);
  m_uLen = n;
  return true;
}

bool CBIBuffer::SetBuffer(const std::uint8_t* data, std::uint32_t len) {
  // Setting the buffer from its own start is refused whatever len is; a pointer further inside the
  // block is accepted and copied.
  if (data != nullptr && data == m_pData) return false;
  if (data == nullptr || len == 0) return Clear();
  std::uint8_t* old;
  // With a reused block old is null, and the free below does nothing.
  if (!Alloc(len, &old)) return false;
  std::memmove(m_pData, data, len);  // data may lie inside the old block
  std::free(old);
  return true;
}

bool CBIBuffer::SetBufferFromBiBuf(const tag_bi_buf& buf) {
  return SetBuffer(buf.m_pData, buf.m_uLength);
}

// Frees the current block before taking the new one. A null block or size 0 just empties the
// buffer and still returns true; a block passed with size 0 is not adopted and stays with the
// caller.
bool CBIBuffer::Attach(std::uint8_t* block, std::uint32_t size) {
  if (block == m_pData) return false;
  Clear();
  if (block != nullptr && size > 0) {
    m_pData = block;
    m_uLen = size;
    m_uCapacity = size;
  }
  return true;
}

// The caller now owns the block and must free it; the buffer is empty but keeps its growth unit.
std::uint8_t* CBIBuffer::Detach() {
  std::uint8_t* block = m_pData;
  m_pData = nullptr;
  m_uLen = 0;
  m_uCapacity = 0;
  return block;
}

std::uint8_t* CBIBuffer::Resize(std::uint32_t n) {
  if (n == 0) {
    Clear();
    return nullptr;
  }
  // Read before Alloc, which overwrites m_uLen with n.
  const std::uint32_t oldLen = m_uLen;
  std::uint8_t* old;
  if (!Alloc(n, &old)) return nullptr;
  // Only a replaced block needs copying; a reused one already holds its bytes. Bytes past the old
  // length are uninitialised either way.
  if (old != nullptr) {
    std::memcpy(m_pData, old, oldLen < n ? oldLen : n);
    std::free(old);
  }
  return m_pData;
}

// Null or empty input and a total above 32 bits return null with the buffer unchanged, whereas a
// failed allocation returns null and empties it.
std::uint8_t* CBIBuffer::Append(const std::uint8_t* data, std::uint32_t len) {
  if (data == nullptr || len == 0) return nullptr;
  const std::uint32_t oldLen = m_uLen;
  if (static_cast<std::uint64_t>(oldLen) + len > 0xFFFFFFFFull) return nullptr;
  std::uint8_t* old;
  // Kept from before Alloc moves m_pData, so that data can be recognised as pointing into the old
  // block.
  const std::uint8_t* base = m_pData;
  if (!Alloc(oldLen + len, &old)) return nullptr;
  if (old != nullptr) {
    // The old content goes first, so that a rebased data pointer finds its bytes in the new block.
    // If data was base + 3, it becomes m_pData + 3.
    std::memcpy(m_pData, old, oldLen);
    // The appended bytes may come from the old block.
    if (data >= base && data < base + oldLen) data = m_pData + (data - base);
    std::memmove(m_pData + oldLen, data, len);
    std::free(old);
  } else {
    std::memmove(m_pData + oldLen, data, len);
  }
  return m_pData;
}

// Compares the common prefix first and lets length break ties: {1,2} against {1,2,3} gives -1,
// while {2} against {1,9} is positive. Null data gives -1 even for an empty buffer. The
// zero-length checks keep a null m_pData out of memcmp.
int CBIBuffer::Compare(const std::uint8_t* data, std::uint32_t len) const {
  if (data == nullptr) return -1;
  if (m_uLen == len) return len == 0 ? 0 : std::memcmp(m_pData, data, len);
  if (m_uLen < len) {
    int c = m_uLen == 0 ? 0 : std::memcmp(m_pData, data, m_uLen);
    return c != 0 ? c : -1;
  }
  int c = len == 0 ? 0 : std::memcmp(m_pData, data, len);
  return c != 0 ? c : 1;
}

bool CBIBuffer::SetGrowUnit(std::uint32_t unit) {
  // Alloc divides by the unit, so zero must never be stored.
  if (unit == 0) return false;
  m_uGrowUnit = unit;
  return true;
}

bool CBIBuffer::GetAt(std::uint32_t pos, std::uint8_t* out) const {
  // The bound is the length, not the capacity, so spare room in the block stays out of reach.
  if (out == nullptr || pos >= m_uLen) return false;
  *out = m_pData[pos];
  return true;
}

bool CBIBuffer::SetAt(std::uint32_t pos, std::uint8_t value) {
  if (pos >= m_uLen) return false;
  m_pData[pos] = value;
  return true;
}

// Growth units travel with the blocks, unlike in assignment.
void CBIBuffer::Swap(CBIBuffer& other) {
  std::swap(m_pData, other.m_pData);
  std::swap(m_uLen, other.m_uLen);
  std::swap(m_uGrowUnit, other.m_uGrowUnit);
  std::swap(m_uCapacity, other.m_uCapacity);
}

// ---- counted values ----

namespace {

// Adds `extra` zero bytes behind the copy, which serve as terminator; they are not part of any
// stored length. Returns null when memory runs out, and the caller owns the block.
std::uint8_t* dupBytes(const void* data, std::size_t len, std::size_t extra) {
  auto* block = static_cast<std::uint8_t*>(std::malloc(len + extra));
  if (block == nullptr) return nullptr;
  if (len > 0) std::memcpy(block, data, len);
  std::memset(block + len, 0, extra);
  return block;
}

// Null or empty text and a failed allocation all leave s with no block and length 0.
void setStr(tag_bi_str* s, const char* text, std::uint32_t len) {
  char* block = nullptr;
  if (text != nullptr && len > 0) {
    block = reinterpret_cast<char*>(dupBytes(text, len, 1));
    if (block == nullptr) len = 0;
  } else {
    len = 0;
  }
  // Freed only after the copy, so text may point into the block that s holds.
  std::free(s->m_pData);
  s->m_pData = block;
  s->m_uLength = len;
}

void setU16(tag_bi_stru16* s, const char16_t* units, std::uint32_t count) {
  char16_t* block = nullptr;
  if (units != nullptr && count > 0) {
    // count is in units of two bytes, and the two extra bytes form one zero unit. The 2ull keeps
    // the byte size from wrapping at 32 bits.
    block = reinterpret_cast<char16_t*>(dupBytes(units, count * 2ull, 2));
    if (block == nullptr) count = 0;
  } else {
    count = 0;
  }
  std::free(s->m_pData);
  s->m_pData = block;
  s->m_uLength = count;
}

std::uint32_t u16len(const char16_t* p) {
  std::uint32_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

// Stores the UTF-8 form of units into s; false (s unchanged) when nothing was produced.
bool storeUtf8(tag_bi_str* s, const char16_t* units, std::uint32_t count) {
  char* block = nullptr;
  // The converter's block is handed to s without another copy, so s later releases it with free.
  std::uint32_t n = xp_utf16_to_utf8_buf(units, count, &block);
  if (n == 0) return false;
  std::free(s->m_pData);
  s->m_pData = block;  // zero-terminated
  s->m_uLength = n;
  return true;
}

// Reads text as GBK or UTF-8 depending on gbk. When no units come out, s keeps its old value and
// the result is false.
bool storeUtf16(tag_bi_stru16* s, const char* text, std::uint32_t len, bool gbk) {
  char16_t* block = nullptr;
  std::uint32_t n =
      gbk ? xp_gbk_to_utf16_buf(text, len, &block) : xp_utf8_to_utf16_buf(text, len, &block);
  if (n == 0) return false;
  std::free(s->m_pData);
  s->m_pData = block;  // zero-terminated
  s->m_uLength = n;
  return true;
}

}  // namespace

tag_bi_buf::tag_bi_buf(const CBIBuffer& buf) {
  if (buf.GetSize() > 0) {
    m_pData = dupBytes(buf.GetNativeBuf(), buf.GetSize(), 0);
    if (m_pData != nullptr) m_uLength = buf.GetSize();
  }
}

// The default member initialisers have already set a null block and length 0, so the assignment
// has nothing stale to free.
tag_bi_buf::tag_bi_buf(const tag_bi_buf& other) { *this = other; }

tag_bi_buf::tag_bi_buf(const std::uint8_t* data, std::uint32_t len) { SetData(data, len); }

tag_bi_buf& tag_bi_buf::operator=(const tag_bi_buf& other) {
  if (this == &other) return *this;
  // Copies exactly m_uLength bytes, without the two zero bytes that SetData adds, so code must not
  // rely on a terminator behind a tag_bi_buf.
  std::uint8_t* block = other.m_uLength > 0 ? dupBytes(other.m_pData, other.m_uLength, 0) : nullptr;
  std::free(m_pData);
  m_pData = block;
  m_uLength = block != nullptr ? other.m_uLength : 0;
  return *this;
}

tag_bi_buf::~tag_bi_buf() { std::free(m_pData); }

void tag_bi_buf::SetData(const std::uint8_t* data, std::uint32_t len) {
  std::uint8_t* block = data != nullptr && len > 0 ? dupBytes(data, len, 2) : nullptr;
  std::free(m_pData);
  m_pData = block;
  m_uLength = block != nullptr ? len : 0;
}

bool tag_bi_buf::IsEqual(const tag_bi_buf& o) const { return Compare(o) == 0; }

// Length decides before content, unlike CBIBuffer::Compare: the one byte {9} against {1,2} gives 1
// - 2 = -1. This order suits equality tests and lookups but is not alphabetical.
int tag_bi_buf::Compare(const tag_bi_buf& o) const {
  if (m_uLength != o.m_uLength) {
    return static_cast<std::int32_t>(m_uLength) - static_cast<std::int32_t>(o.m_uLength);
  }
  return m_uLength == 0 ? 0 : std::memcmp(m_pData, o.m_pData, m_uLength);
}

void tag_bi_buf::Clear() {
  std::free(m_pData);
  m_pData = nullptr;
  m_uLength = 0;
}

tag_bi_str::tag_bi_str(const char* text) {
  if (text != nullptr) setStr(this, text, static_cast<std::uint32_t>(std::strlen(text)));
}

tag_bi_str::tag_bi_str(const tag_bi_str& other) { setStr(this, other.m_pData, other.m_uLength); }

tag_bi_str::tag_bi_str(const tag_bi_stru16& text) { AssignFromUtf16(text); }

tag_bi_str& tag_bi_str::operator=(const char* text) {
  setStr(this, text, text != nullptr ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
  return *this;
}

tag_bi_str& tag_bi_str::operator=(const tag_bi_str& other) {
  if (this != &other) setStr(this, other.m_pData, other.m_uLength);
  return *this;
}

tag_bi_str::~tag_bi_str() { std::free(m_pData); }

void tag_bi_str::AssignFromUtf16(const tag_bi_stru16& text) {
  // A conversion that yields nothing leaves the old text in place, so it is cleared here to keep a
  // stale value from surviving the assignment.
  if (!storeUtf8(this, text.m_pData, text.m_uLength)) Clear();
}

bool tag_bi_str::IsEqual(const tag_bi_str& o) const { return Compare(o) == 0; }

// Same length-first order as tag_bi_buf: "b" sorts before "aa".
int tag_bi_str::Compare(const tag_bi_str& o) const {
  if (m_uLength != o.m_uLength) {
    return static_cast<std::int32_t>(m_uLength) - static_cast<std::int32_t>(o.m_uLength);
  }
  return m_uLength == 0 ? 0 : std::memcmp(m_pData, o.m_pData, m_uLength);
}

void tag_bi_str::Clear() { setStr(this, nullptr, 0); }

// Text that converts to nothing leaves the value empty, as does a null pointer.
tag_bi_stru16::tag_bi_stru16(const char* utf8, std::int32_t len) {
  if (utf8 != nullptr) {
    std::uint32_t n =
        len < 0 ? static_cast<std::uint32_t>(std::strlen(utf8)) : static_cast<std::uint32_t>(len);
    storeUtf16(this, utf8, n, false);
  }
}

tag_bi_stru16::tag_bi_stru16(const char16_t* units, std::int32_t count) {
  if (units != nullptr) {
    setU16(this, units, count < 0 ? u16len(units) : static_cast<std::uint32_t>(count));
  }
}

tag_bi_stru16::tag_bi_stru16(const tag_bi_stru16& other) {
  setU16(this, other.m_pData, other.m_uLength);
}

tag_bi_stru16& tag_bi_stru16::operator=(const tag_bi_stru16& other) {
  if (this != &other) setU16(this, other.m_pData, other.m_uLength);
  return *this;
}

// Null, empty and unconvertible text all empty the value; the operator in bi_str_utf16 differs and
// ignores null.
tag_bi_stru16& tag_bi_stru16::operator=(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') {
    Clear();
  } else if (!storeUtf16(this, utf8, static_cast<std::uint32_t>(std::strlen(utf8)), false)) {
    Clear();
  }
  return *this;
}

tag_bi_stru16::~tag_bi_stru16() { std::free(m_pData); }

bool tag_bi_stru16::IsEqual(const tag_bi_stru16& o) const { return Compare(o) == 0; }

// Units are compared as raw bytes, so for equal lengths only a zero result is independent of byte
// order. On a little-endian machine the low byte of a unit counts first.
int tag_bi_stru16::Compare(const tag_bi_stru16& o) const {
  if (m_uLength != o.m_uLength) {
    return static_cast<std::int32_t>(m_uLength) - static_cast<std::int32_t>(o.m_uLength);
  }
  return m_uLength == 0 ? 0 : std::memcmp(m_pData, o.m_pData, m_uLength * 2ull);
}

void tag_bi_stru16::Clear() { setU16(this, nullptr, 0); }

bi_str_utf16::bi_str_utf16(const char* utf8) { *this = utf8; }

bi_str_utf16::bi_str_utf16(const char16_t* units, std::int32_t count) { Assign(units, count); }

// A result of 0 does not mean the value was emptied: null text or a conversion without output
// leaves the previous value in place.
std::uint32_t bi_str_utf16::AssignUtf8(const char* text, std::int32_t len) {
  if (text == nullptr) return 0;
  std::uint32_t n =
      len < 0 ? static_cast<std::uint32_t>(std::strlen(text)) : static_cast<std::uint32_t>(len);
  return storeUtf16(this, text, n, false) ? m_uLength : 0;
}

// Unlike AssignUtf8, null clears the value. A negative count measures up to the zero unit.
std::uint32_t bi_str_utf16::Assign(const char16_t* units, std::int32_t count) {
  if (units == nullptr) {
    Clear();
    return 0;
  }
  setU16(this, units, count < 0 ? u16len(units) : static_cast<std::uint32_t>(count));
  return m_uLength;
}

bi_str_utf16& bi_str_utf16::operator=(const char16_t* units) {
  Assign(units, -1);
  return *this;
}

bi_str_utf16& bi_str_utf16::operator=(const char* utf8) {
  if (utf8 != nullptr) AssignUtf8(utf8, -1);
  return *this;
}

bi_str_utf8::bi_str_utf8(const char* text) : tag_bi_str(text) {}

bi_str_utf8::bi_str_utf8(const tag_bi_stru16& text) { AssignFromUtf16(text); }

// A negative len measures up to the NUL; the bytes are stored as given, with no check that they
// are UTF-8.
void bi_str_utf8::Assign(const char* text, std::int32_t len) {
  if (text == nullptr) {
    Clear();
    return;
  }
  setStr(this, text,
         len < 0 ? static_cast<std::uint32_t>(std::strlen(text)) : static_cast<std::uint32_t>(len));
}

bi_str_utf8& bi_str_utf8::operator=(const char* text) {
  tag_bi_str::operator=(text);
  return *this;
}

bi_str_utf8& bi_str_utf8::operator=(const tag_bi_stru16& text) {
  AssignFromUtf16(text);
  return *this;
}

// ---- helpers ----

bool bi_buf_assign_buffer(tag_bi_buf* dst, const CBIBuffer& src) {
  // An empty src empties dst and counts as success.
  if (dst == nullptr) return false;
  *dst = tag_bi_buf(src);
  return true;
}

bool bi_buffer_assign_buf(CBIBuffer* dst, const tag_bi_buf& src) {
  if (dst == nullptr || src.m_uLength == 0) return false;
  // Resize makes the room, so SetBuffer then finds enough capacity and copies into that same
  // block. An empty src returns false and leaves dst as it was.
  if (dst->Resize(src.m_uLength) == nullptr) return false;
  return dst->SetBuffer(src.m_pData, src.m_uLength);
}

bool bi_buf_assign(tag_bi_buf* dst, const tag_bi_buf& src) {
  if (dst == nullptr) return false;
  // An empty src returns true without touching dst, so dst may still hold its earlier bytes.
  if (src.m_uLength == 0) return true;
  *dst = src;
  return dst->m_uLength == src.m_uLength;
}

bool bi_str_copy(tag_bi_str* dst, const tag_bi_str& src) {
  if (dst == nullptr || src.m_uLength == 0) return false;
  *dst = src;
  // Assignment leaves length 0 when memory runs out, so unequal lengths reveal a failed copy.
  return dst->m_uLength == src.m_uLength;
}

bool bi_stru16_copy(tag_bi_stru16* dst, const tag_bi_stru16& src) {
  if (dst == nullptr || src.m_uLength == 0) return false;
  *dst = src;
  return dst->m_uLength == src.m_uLength;
}

bool bi_str_assign(tag_bi_str* dst, const char* text, std::int32_t len) {
  if (dst == nullptr || text == nullptr) return false;
  // A negative len means NUL-terminated text. Empty text returns false and keeps dst, where
  // bi_str_utf8::Assign would clear it.
  std::uint32_t n =
      len < 0 ? static_cast<std::uint32_t>(std::strlen(text)) : static_cast<std::uint32_t>(len);
  if (n == 0) return false;
  setStr(dst, text, n);
  return dst->m_uLength == n;
}

bool bi_stru16_assign(tag_bi_stru16* dst, const char16_t* units, std::int32_t count) {
  if (dst == nullptr || units == nullptr) return false;
  std::uint32_t n = count < 0 ? u16len(units) : static_cast<std::uint32_t>(count);
  if (n == 0) return false;
  setU16(dst, units, n);
  return dst->m_uLength == n;
}

bool bi_stru16_assign_utf8(tag_bi_stru16* dst, const char* text, std::int32_t len) {
  if (dst == nullptr || text == nullptr) return false;
  std::uint32_t n =
      len < 0 ? static_cast<std::uint32_t>(std::strlen(text)) : static_cast<std::uint32_t>(len);
  return storeUtf16(dst, text, n, false);
}

bool bi_buf_copy_out(std::uint8_t* dst, std::uint32_t capacity, const tag_bi_buf& src) {
  if (dst == nullptr || src.m_uLength == 0 || capacity < src.m_uLength) return false;
  std::memcpy(dst, src.m_pData, src.m_uLength);
  return true;
}

// The caller frees *out. For an empty src *out is not written at all; when memory runs out it is
// set to null.
bool bi_buf_dup(std::uint8_t** out, const tag_bi_buf& src) {
  if (out == nullptr || src.m_uLength == 0) return false;
  *out = dupBytes(src.m_pData, src.m_uLength, 0);
  return *out != nullptr;
}

namespace {

// Moves `src`'s block into `dst` (whose own block is freed) and leaves `src` empty.
template <typename Block>
bool TakeBlock(Block* dst, Block* src) {
  // Taking from itself must be refused, because the steps below would free the block and then drop
  // it.
  if (dst == nullptr || src == nullptr || dst == src) return false;
  std::free(dst->m_pData);
  dst->m_pData = src->m_pData;
  dst->m_uLength = src->m_uLength;
  src->m_pData = nullptr;
  src->m_uLength = 0;
  return true;
}

}  // namespace

bool bi_buf_take(tag_bi_buf* dst, tag_bi_buf* src) { return TakeBlock(dst, src); }

bool bi_str_take(tag_bi_str* dst, tag_bi_str* src) { return TakeBlock(dst, src); }

bool bi_stru16_take(tag_bi_stru16* dst, tag_bi_stru16* src) { return TakeBlock(dst, src); }

// Returns the joined length. 0 means either a failure, with out unchanged, or two empty inputs,
// with out holding just a terminator.
std::uint32_t bi_str_concat(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str* out) {
  if (out == nullptr) return 0;
  const std::uint32_t n = a.m_uLength + b.m_uLength;
  char* block = static_cast<char*>(std::malloc(n + 1ull));
  if (block == nullptr) return 0;
  if (a.m_uLength > 0) std::memcpy(block, a.m_pData, a.m_uLength);
  if (b.m_uLength > 0) std::memcpy(block + a.m_uLength, b.m_pData, b.m_uLength);
  block[n] = 0;
  // Both inputs have been copied by now, so out may be the same object as a or b.
  std::free(out->m_pData);
  out->m_pData = block;
  out->m_uLength = n;
  return n;
}

std::uint32_t bi_stru16_concat(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16* out) {
  if (out == nullptr) return 0;
  const std::uint32_t n = a.m_uLength + b.m_uLength;
  // Sizes in units, doubled to bytes, with one more unit for the terminator.
  auto* block = static_cast<char16_t*>(std::malloc((n + 1ull) * 2));
  if (block == nullptr) return 0;
  if (a.m_uLength > 0) std::memcpy(block, a.m_pData, a.m_uLength * 2ull);
  if (b.m_uLength > 0) std::memcpy(block + a.m_uLength, b.m_pData, b.m_uLength * 2ull);
  block[n] = 0;
  std::free(out->m_pData);
  out->m_pData = block;
  out->m_uLength = n;
  return n;
}

// Leaves one slash at the joint: "a" and "b", "a/" and "b", or "a/" and "/b" all give "a/b". Only
// the two characters at the joint are examined, so an empty a with "b" gives "/b". Since tail is a
// separate copy, out may be a or b.
bool bi_str_path_join(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str* out) {
  if (out == nullptr) return false;
  bool aSlash = a.m_uLength > 0 && a.m_pData[a.m_uLength - 1] == '/';
  bool bSlash = b.m_uLength > 0 && b.m_pData[0] == '/';
  tag_bi_str tail;
  if (aSlash && bSlash) {
    // Skips b's leading slash; if b is just "/", tail becomes empty and a is kept as it is.
    setStr(&tail, b.m_pData + 1, b.m_uLength - 1);
  } else if (!aSlash && !bSlash) {
    tag_bi_str slash("/");
    bi_str_concat(slash, b, &tail);
  } else {
    tail = b;
  }
  bi_str_concat(a, tail, out);
  return true;
}

bool bi_stru16_path_join(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16* out) {
  if (out == nullptr) return false;
  bool aSlash = a.m_uLength > 0 && a.m_pData[a.m_uLength - 1] == u'/';
  bool bSlash = b.m_uLength > 0 && b.m_pData[0] == u'/';
  tag_bi_stru16 tail;
  if (aSlash && bSlash) {
    setU16(&tail, b.m_pData + 1, b.m_uLength - 1);
  } else if (!aSlash && !bSlash) {
    tag_bi_stru16 slash(u"/", 1);
    bi_stru16_concat(slash, b, &tail);
  } else {
    tail = b;
  }
  bi_stru16_concat(a, tail, out);
  return true;
}

// Works in place, byte by byte. That suits UTF-8, where bytes of multi-byte characters are 0x80 or
// higher; in GBK a second byte can equal the backslash code and would be changed too.
std::uint32_t bi_str_to_slashes(tag_bi_str* text) {
  if (text == nullptr) return 0;
  for (std::uint32_t i = 0; i < text->m_uLength; ++i) {
    if (text->m_pData[i] == '\\') text->m_pData[i] = '/';
  }
  return text->m_uLength;
}

std::uint32_t bi_stru16_to_slashes(tag_bi_stru16* text) {
  if (text == nullptr || text->m_uLength == 0) return 0;
  // Goes through UTF-8 to reuse the 8-bit version. The text is replaced only if the way back
  // succeeds; otherwise it is unchanged and 0 is returned.
  tag_bi_str utf8(*text);
  bi_str_to_slashes(&utf8);
  if (!storeUtf16(text, utf8.m_pData, utf8.m_uLength, false)) return 0;
  return text->m_uLength;
}

bool bi_bytes_to_hex(const std::uint8_t* data, std::uint32_t len, tag_bi_stru16* out) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  // The limit keeps 2 * len, and with it the indexes and the stored length, within 32 bits.
  if (data == nullptr || len == 0 || out == nullptr || len > 0x3FFFFFFF) return false;
  auto* block = static_cast<char16_t*>(std::malloc((2ull * len + 1) * 2));
  if (block == nullptr) return false;
  for (std::uint32_t i = 0; i < len; ++i) {
    // High half first: the bytes 0x0A 0xFF become "0AFF" with length 4.
    block[2 * i] = kHex[data[i] >> 4];
    block[2 * i + 1] = kHex[data[i] & 0xF];
  }
  block[2 * len] = 0;
  std::free(out->m_pData);
  out->m_pData = block;
  out->m_uLength = 2 * len;
  return true;
}

bool bi_buf_to_hex(const tag_bi_buf& buf, tag_bi_stru16* out) {
  return bi_bytes_to_hex(buf.m_pData, buf.m_uLength, out);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// len must be given, positive and even; a negative value is refused here rather than meaning
// NUL-terminated. Both letter cases are accepted.
bool bi_hex_bytes_to_buf(const char* text, std::int32_t len, tag_bi_buf* out) {
  if (text == nullptr || out == nullptr || len <= 0 || len % 2 != 0) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(len) / 2;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(n));
  if (bytes == nullptr) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hexValue(text[2 * i + 1]);
    // Decoding into a separate block means that a bad digit leaves out unchanged.
    if (hi < 0 || lo < 0) {
      std::free(bytes);
      return false;
    }
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out->SetData(bytes, n);
  std::free(bytes);
  return out->m_uLength == n;
}

bool bi_hex_to_buf(const tag_bi_str& text, tag_bi_buf* out) {
  return bi_hex_bytes_to_buf(text.m_pData, static_cast<std::int32_t>(text.m_uLength), out);
}

namespace {

// A character's position is its digit value: '0' is 0, 'A' is 10, '~' is 36 and '_' is 47.
// Reordering would change every encoded name. There are no lower-case letters, which lets
// base48ToGuid ignore case.
constexpr char kBase48[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
// 48^22 is below 2^128 and 48^23 is above it, so 23 digits are the fewest that can hold any
// 16-byte value.
constexpr int kBase48Digits = 23;

// Writes the least significant digit first and pads with '0' to the full width. If bytes[0] is 50
// and the rest are 0, then 50 % 48 = 2 and 50 / 48 = 1 give "21" followed by 21 zeros. text needs
// room for 24 characters.
bool guidToBase48(const std::uint8_t* bytes, char* text) {
  unsigned __int128 v = 0;
  for (int i = 15; i >= 0; --i) v = (v << 8) | bytes[i];
  for (int i = 0; i < kBase48Digits; ++i) {
    text[i] = kBase48[static_cast<int>(v % 48)];
    v /= 48;
  }
  text[kBase48Digits] = 0;
  return true;
}

// 23 units to 16 bytes; false for any unit outside the alphabet.
bool base48ToGuid(const char16_t* units, std::uint8_t* bytes) {
  unsigned __int128 v = 0;
  // Runs from the last character back, since that one holds the most significant digit.
  for (int i = kBase48Digits - 1; i >= 0; --i) {
    char16_t c = units[i];
    if (c >= u'a' && c <= u'z') c = c - u'a' + u'A';
    // Zero must go because strchr would match the terminator and yield 48. Units above 0x7F must
    // go because the cast to char would cut them down: 0x0141 would pass as 'A'.
    if (c == 0 || c > 0x7F) return false;
    const char* at = std::strchr(kBase48, static_cast<char>(c));
    if (at == nullptr) return false;
    v = v * 48 + static_cast<unsigned>(at - kBase48);
  }
  // Lowest byte first, matching the way guidToBase48 loads bytes[0] as the low end.
  for (int i = 0; i < 16; ++i) {
    bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return true;
}

}  // namespace

bool bi_guid_to_base48(const tag_bi_buf& guid, tag_bi_str* out) {
  if (out == nullptr || guid.m_uLength != 16) return false;
  char text[kBase48Digits + 1];
  guidToBase48(guid.m_pData, text);
  setStr(out, text, kBase48Digits);
  return out->m_uLength == kBase48Digits;
}

bool bi_base48_to_guid(const tag_bi_stru16& text, tag_bi_buf* out) {
  if (out == nullptr || text.m_uLength != kBase48Digits) return false;
  std::uint8_t bytes[16];
  if (!base48ToGuid(text.m_pData, bytes)) return false;
  out->SetData(bytes, 16);
  return out->m_uLength == 16;
}

// Shortens a name made of 32 hex digits plus a tail of 4 or 5 characters by writing the digits in
// base 48. Any other name is copied unchanged with true, so the result does not tell whether
// shortening took place.
bool bi_long_name_to_short(const tag_bi_str& in, tag_bi_str* out) {
  if (out == nullptr) return false;
  const std::uint32_t n = in.m_uLength;
  // Only these lengths can fit: for example, 42 characters with four dashes and two braces leave
  // 36, which is 32 digits and a tail of 4.
  if (n != 36 && n != 37 && n != 41 && n != 42 && n != 43) {
    *out = in;
    return true;
  }
  char result[64];
  std::uint32_t len = 0;
  for (std::uint32_t i = 0; i < n && len < sizeof result - 1; ++i) {
    char c = in.m_pData[i];
    if (c == '-' || c == '{' || c == '}') continue;
    // Drops zeros directly after the 32 digits: a tail "0.abc" becomes ".abc", so 37 characters
    // shrink to 36.
    if (c == '0' && len == 32) continue;
    result[len++] = c;
  }
  // Lengths alone are not enough: a plain dashed identifier also has 36 characters but leaves only
  // 32 here, and is copied unchanged.
  bool ok = len == 36 || len == 37;
  for (std::uint32_t i = 0; ok && i < 32; ++i) ok = hexValue(result[i]) >= 0;
  if (!ok) {
    *out = in;
    return true;
  }
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    bytes[i] =
        static_cast<std::uint8_t>(hexValue(result[2 * i]) << 4 | hexValue(result[2 * i + 1]));
  }
  char text[kBase48Digits + 8];
  guidToBase48(bytes, text);
  // The tail overwrites the terminator that guidToBase48 wrote, which is fine because setStr gets
  // the length explicitly: 23 + 4 = 27 or 23 + 5 = 28.
  std::memcpy(text + kBase48Digits, result + 32, len - 32);
  setStr(out, text, kBase48Digits + (len - 32));
  return true;
}

// Accepts exactly 27 units, 23 digits and a tail of 4. The result has upper-case hex without
// dashes or braces, so it need not match the spelling that was shortened. On false, out is
// unchanged.
bool bi_short_name_to_long(const tag_bi_stru16& in, tag_bi_str* out) {
  if (out == nullptr || in.m_uLength < 5 || in.m_uLength - 4 != kBase48Digits) return false;
  std::uint8_t bytes[16];
  if (!base48ToGuid(in.m_pData, bytes)) return false;
  static const char kHex[] = "0123456789ABCDEF";
  char text[50];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  char* tail = nullptr;
  std::uint32_t tailLen = xp_utf16_to_utf8_buf(in.m_pData + kBase48Digits, 4, &tail);
  // text has 50 bytes: 32 for the digits, 17 for the tail and one spare. Four units can take more
  // than four bytes in UTF-8, so the length is checked before copying, and a longer tail is left
  // out.
  if (tailLen > sizeof text - 33) tailLen = 0;
  if (tailLen > 0) std::memcpy(text + 32, tail, tailLen);
  std::free(tail);
  setStr(out, text, 32 + tailLen);
  return true;
}

bool bi_gbk_to_stru16(const char* text, std::uint32_t len, tag_bi_stru16* out) {
  return out != nullptr && storeUtf16(out, text, len, true);
}

bool bi_utf8_to_stru16(const char* text, std::uint32_t len, tag_bi_stru16* out) {
  return out != nullptr && storeUtf16(out, text, len, false);
}

// Unlike bi_stru16_to_utf8, the resulting tag_bi_str holds GBK bytes, and nothing in it records
// the encoding; callers must keep track. When nothing is produced, out is unchanged.
bool bi_stru16_to_gbk(const char16_t* units, std::uint32_t count, tag_bi_str* out) {
  if (out == nullptr) return false;
  char* block = nullptr;
  std::uint32_t n = xp_utf16_to_gbk_buf(units, count, &block);
  if (n == 0) return false;
  std::free(out->m_pData);
  out->m_pData = block;
  out->m_uLength = n;
  return true;
}

bool bi_stru16_to_utf8(const char16_t* units, std::uint32_t count, tag_bi_str* out) {
  return out != nullptr && storeUtf8(out, units, count);
}

bool bi_u64_to_str(std::uint64_t value, tag_bi_str* out) {
  if (out == nullptr) return false;
  char* text = nullptr;
  std::uint32_t len = 0;
  if (!xp_u64_to_string(value, &text, &len)) return false;
  // setStr makes its own copy, so the converter's block still has to be freed here.
  setStr(out, text, len);
  std::free(text);
  return out->m_uLength == len;
}

// *out is zeroed before parsing, so it has a defined value even if the parser stores nothing; the
// return value tells whether to use it.
bool bi_str_to_u64(const char* text, std::uint64_t* out) {
  if (out == nullptr) return false;
  *out = 0;
  return xp_parse_uint64(text, out);
}

}  // namespace morvane::av
