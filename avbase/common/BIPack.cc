/*
 * Builds a packet field by field in a growing block it owns, or reads one field by field from a
 * given block. The first packing or reading call fixes the direction in m_uMode (0 undecided, 1
 * packing, 2 reading), and puts or gets for the other direction then fail until Reset. Puts end in
 * Write, which appends at m_uPackLen once Reserve has made room; the finished packet leaves by
 * hand-over or by copy. Gets check their range with Peek before touching bytes and move m_uReadPos
 * only after success; a tagged read that fails halfway puts the position back.
 */
#include "avbase/common/BIPack.h"

#include <cstdlib>
#include <cstring>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {

namespace {

// Ceiling Reserve applies both to one put and to the bytes already packed. Two values at the
// ceiling add up to 0x7FFFFFFE, so adding a put's length to m_uPackLen cannot wrap 32 bits.
constexpr std::uint32_t kPackLimit = 0x3FFFFFFF;

// With `net` set the bytes are swapped whatever the host's byte order, which gives network order
// on a little-endian host: 0x1234 is stored as 12 34. A second swap restores the value, so puts
// and gets share these helpers.
std::uint16_t swap16(std::uint16_t v, bool net) { return net ? __builtin_bswap16(v) : v; }
std::uint32_t swap32(std::uint32_t v, bool net) { return net ? __builtin_bswap32(v) : v; }
std::uint64_t swap64(std::uint64_t v, bool net) { return net ? __builtin_bswap64(v) : v; }

// A number read whole through the bounds-checked byte read, then turned from network order.
template <typename T>
bool GetNumber(CBIPack* pack, T* out, bool net, bool advance, T (*swap)(T, bool)) {
  // Read into a local first, so the source needs no alignment and `*out` keeps its value when too
  // few bytes remain.
  T v;
  if (out == nullptr || !pack->GetBytes(reinterpret_cast<std::uint8_t*>(&v), sizeof(T), advance)) {
    return false;
  }
  *out = swap(v, net);
  return true;
}

// A length field of `width` bytes at `at`.
template <typename T>
std::uint32_t LengthAt(const std::uint8_t* at, bool net, T (*swap)(T, bool)) {
  T v;
  // Copied rather than read through a cast pointer, because a length field may start at an
  // unaligned address.
  std::memcpy(&v, at, sizeof(T));
  return swap(v, net);
}

}  // namespace

// The pack block belongs to this object until it is handed over; a borrowed read block belongs to
// the caller and must not be freed here.
CBIPack::~CBIPack() {
  std::free(m_pPackBuf);
  if (!m_bBorrowed) std::free(m_pReadBuf);
}

// Goes back to the undecided mode, so the object can next be used in either direction. The frees
// come before m_bBorrowed is cleared, since that flag tells who owns the read block.
void CBIPack::Reset() {
  std::free(m_pPackBuf);
  if (!m_bBorrowed) std::free(m_pReadBuf);
  m_pPackBuf = nullptr;
  m_pReadBuf = nullptr;
  m_uPackLen = m_uPackCapacity = m_uReadPos = m_uReadLen = 0;
  m_uGrowUnit = 512;
  m_bBorrowed = false;
  m_uMode = 0;
}

// The first non-zero mode sticks; later calls change nothing and only answer whether the requested
// mode is the one in force.
bool CBIPack::SetMode(std::uint32_t mode) {
  if (m_uMode != 0) return m_uMode == mode;
  m_uMode = mode;
  return true;
}

// Succeeds when undecided or already packing. Even a put of zero bytes passes here and so fixes
// the direction.
bool CBIPack::EnterPack() {
  if (m_uMode == 2) return false;
  m_uMode = 1;
  return true;
}

bool CBIPack::EnterUnpack() {
  if (m_uMode == 1) return false;
  m_uMode = 2;
  return true;
}

// Makes room for n more bytes without changing m_uPackLen. On failure the old block and its
// contents stay as they were. Growth moves the block, so pointers into it do not survive a put
// that grows it.
bool CBIPack::Reserve(std::uint32_t n) {
  if (n > kPackLimit || m_uPackLen > kPackLimit) return false;
  // Computed in signed 64 bits, so spare room shows up as a negative shortfall instead of a huge
  // unsigned number.
  const std::int64_t shortfall =
      static_cast<std::int64_t>(m_uPackLen) + n - static_cast<std::int64_t>(m_uPackCapacity);
  if (shortfall <= 0) return true;
  // Doubles when that covers the shortfall, otherwise adds whole grow units, one more than the
  // division gives. With a unit of 512, 10 bytes into an empty pack give 512 * (0 + 1) = 512; one
  // more byte on a full 512 has shortfall 1 and doubles to 1024.
  std::uint64_t cap =
      m_uPackCapacity >= shortfall
          ? 2ull * m_uPackCapacity
          : m_uPackCapacity + static_cast<std::uint64_t>(m_uGrowUnit) *
                                  (static_cast<std::uint64_t>(shortfall) / m_uGrowUnit + 1);
  if (cap > 0xFFFFFFFFull) return false;
  auto* block = static_cast<std::uint8_t*>(std::calloc(cap, 1));
  if (block == nullptr) return false;
  // The old contents must be copied before the free below, and the members change only after the
  // new block is certain.
  if (m_pPackBuf != nullptr) std::memcpy(block, m_pPackBuf, m_uPackCapacity);
  std::free(m_pPackBuf);
  m_pPackBuf = block;
  m_uPackCapacity = static_cast<std::uint32_t>(cap);
  return true;
}

// The one place that appends bytes. A zero length succeeds before `data` is touched, so `data` may
// be null then.
bool CBIPack::Write(const void* data, std::uint32_t n) {
  if (!EnterPack()) return false;
  if (n == 0) return true;
  if (!Reserve(n)) return false;
  std::memcpy(m_pPackBuf + m_uPackLen, data, n);
  m_uPackLen += n;
  return true;
}

bool CBIPack::PutUInt8(std::uint8_t v) { return Write(&v, 1); }

bool CBIPack::PutUInt16(std::uint16_t v, bool net) {
  v = swap16(v, net);
  return Write(&v, 2);
}

bool CBIPack::PutUInt32(std::uint32_t v, bool net) {
  v = swap32(v, net);
  return Write(&v, 4);
}

bool CBIPack::PutUInt64(std::uint64_t v, bool net) {
  v = swap64(v, net);
  return Write(&v, 8);
}

// Null `data` is accepted only with length 0, which writes nothing but still fixes the packing
// mode.
bool CBIPack::PutBytes(const std::uint8_t* data, std::uint32_t len) {
  if (m_uMode == 2) return false;
  if (len == 0) return EnterPack();
  if (data == nullptr) return false;
  return Write(data, len);
}

bool CBIPack::PutBuffer(const CBIBuffer& buf) {
  return PutBytes(buf.GetNativeBuf(), buf.GetSize());
}

// Raw bytes only, with no length field or terminator; the reader has to know the length some other
// way.
bool CBIPack::PutString(const tag_bi_str& text) {
  return PutBytes(reinterpret_cast<const std::uint8_t*>(text.m_pData), text.m_uLength);
}

bool CBIPack::PutCString(const char* text) {
  if (text == nullptr) return false;
  return PutBytes(reinterpret_cast<const std::uint8_t*>(text),
                  static_cast<std::uint32_t>(std::strlen(text)));
}

bool CBIPack::PutCStringTerm(const char* text, std::uint8_t term) {
  if (text == nullptr || m_uMode == 2) return false;
  const auto n = static_cast<std::uint32_t>(std::strlen(text));
  // Room for text and terminator is reserved together, so the text is not left in the packet
  // without its terminator when memory runs out.
  if (!Reserve(n + 1)) return false;
  return PutBytes(reinterpret_cast<const std::uint8_t*>(text), n) && PutUInt8(term);
}

namespace {

// Length field, then bytes, as one put: nothing is written unless both fit.
template <typename L>
bool putLengthAndBytes(CBIPack* pack, std::uint64_t len, const std::uint8_t* data, bool net,
                       bool (CBIPack::*putLen)(L, bool)) {
  // The caller reserved room for both, so the bytes cannot fail after the length went in.
  if (len > static_cast<L>(~L(0))) return false;
  return (pack->*putLen)(static_cast<L>(len), net) &&
         pack->PutBytes(data, static_cast<std::uint32_t>(len));
}

}  // namespace

// One length byte, then the text without its terminating zero: "abc" becomes 03 61 62 63. Text
// over 255 bytes is refused, not cut.
bool CBIPack::PutString8(const char* text) {
  if (text == nullptr || m_uMode == 2) return false;
  const std::size_t n = std::strlen(text);
  if (n > 0xFF || !Reserve(static_cast<std::uint32_t>(n) + 1)) return false;
  return PutUInt8(static_cast<std::uint8_t>(n)) &&
         PutBytes(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(n));
}

bool CBIPack::PutString16(const char* text, bool net) {
  if (text == nullptr || m_uMode == 2) return false;
  const std::size_t n = std::strlen(text);
  // The size is tested before it is narrowed to 16 bits. The length field does not count its own
  // two bytes, so "ab" in network order becomes 00 02 61 62.
  if (n > 0xFFFF || !Reserve(static_cast<std::uint32_t>(n) + 2)) return false;
  return putLengthAndBytes<std::uint16_t>(this, n, reinterpret_cast<const std::uint8_t*>(text), net,
                                          &CBIPack::PutUInt16);
}

bool CBIPack::PutString32(const char* text, bool net) {
  if (text == nullptr || m_uMode == 2) return false;
  const std::size_t n = std::strlen(text);
  // The limit test comes first, so that neither the cast nor the + 4 can wrap.
  if (n > kPackLimit || !Reserve(static_cast<std::uint32_t>(n) + 4)) return false;
  return putLengthAndBytes<std::uint32_t>(this, n, reinterpret_cast<const std::uint8_t*>(text), net,
                                          &CBIPack::PutUInt32);
}

bool CBIPack::PutStru16(const tag_bi_stru16& text, bool net) {
  if (m_uMode == 2) return false;
  // The field holds bytes, not 16-bit units: 3 units give a length of 6. The longest text that
  // fits is 32767 units (65534 bytes). `net` affects the length field only; the units go out in
  // memory order.
  const std::uint64_t bytes = 2ull * text.m_uLength;
  if (bytes > 0xFFFF || !Reserve(static_cast<std::uint32_t>(bytes) + 2)) return false;
  return putLengthAndBytes<std::uint16_t>(
      this, bytes, reinterpret_cast<const std::uint8_t*>(text.m_pData), net, &CBIPack::PutUInt16);
}

bool CBIPack::PutBuf8(const tag_bi_buf& buf) {
  if (m_uMode == 2 || buf.m_uLength > 0xFF || !Reserve(buf.m_uLength + 1)) return false;
  return PutUInt8(static_cast<std::uint8_t>(buf.m_uLength)) && PutBytes(buf.m_pData, buf.m_uLength);
}

bool CBIPack::PutBuf16(const tag_bi_buf& buf, bool net) {
  if (m_uMode == 2 || buf.m_uLength > 0xFFFF || !Reserve(buf.m_uLength + 2)) return false;
  return putLengthAndBytes<std::uint16_t>(this, buf.m_uLength, buf.m_pData, net,
                                          &CBIPack::PutUInt16);
}

bool CBIPack::PutBuf32(const tag_bi_buf& buf, bool net) {
  if (m_uMode == 2 || buf.m_uLength > kPackLimit || !Reserve(buf.m_uLength + 4)) return false;
  return putLengthAndBytes<std::uint32_t>(this, buf.m_uLength, buf.m_pData, net,
                                          &CBIPack::PutUInt32);
}

// `kind` picks the width of the length field: 1, 2 or 3 for one, two or four bytes, the wider ones
// in network order. With another kind the buffer is ignored, nothing is written and the call still
// succeeds while packing.
bool CBIPack::PutLV(const tag_bi_buf& buf, int kind) {
  switch (kind) {
    case 1:
      return PutBuf8(buf);
    case 2:
      return PutBuf16(buf, true);
    case 3:
      return PutBuf32(buf, true);
    default:
      return EnterPack();
  }
}

bool CBIPack::PutTLV8(std::uint8_t tag, const tag_bi_buf& buf, int kind) {
  // Reserves for the widest length field (4 bytes) whatever the kind, so the puts below need not
  // grow the block. Tag 7 with kind 2 and bytes AA BB becomes 07 00 02 AA BB.
  if (m_uMode == 2 || !Reserve(1 + 4 + buf.m_uLength)) return false;
  return PutUInt8(tag) && PutLV(buf, kind);
}

bool CBIPack::PutTLV16(std::uint16_t tag, const tag_bi_buf& buf, int kind) {
  if (m_uMode == 2 || !Reserve(2 + 4 + buf.m_uLength)) return false;
  return PutUInt16(tag, true) && PutLV(buf, kind);
}

bool CBIPack::PutTLV32(std::uint32_t tag, const tag_bi_buf& buf, int kind) {
  if (m_uMode == 2 || !Reserve(4 + 4 + buf.m_uLength)) return false;
  return PutUInt32(tag, true) && PutLV(buf, kind);
}

// Overwrites two bytes already packed and leaves the length alone, as needed for a field whose
// value is known only later. The first test keeps m_uPackLen - 2 from wrapping; with 10 bytes
// packed the last valid offset is 8.
bool CBIPack::SetUInt16At(std::uint16_t v, std::uint32_t offset, bool net) {
  if (m_uPackLen < 2 || offset > m_uPackLen - 2) return false;
  v = swap16(v, net);
  std::memcpy(m_pPackBuf + offset, &v, 2);
  return true;
}

// ---- hand-over ----

bool CBIPack::GetPackBuf(CBIBuffer* out) {
  // An empty pack answers false, so callers must treat false as "nothing handed over", not only as
  // an error.
  if (out == nullptr || !EnterPack() || m_uPackLen == 0) return false;
  std::uint8_t* block = m_pPackBuf;
  const std::uint32_t len = m_uPackLen;
  if (!out->Attach(block, len)) return false;
  // Forgotten without a free, because `out` holds the block now. If Attach refused, this point is
  // not reached and the packet stays here. The next put starts a new block.
  m_pPackBuf = nullptr;
  m_uPackLen = 0;
  m_uPackCapacity = 0;
  return true;
}

bool CBIPack::GetPackBufToBiBuf(tag_bi_buf* out) {
  // An `out` that already holds data is refused, since overwriting its pointer would lose that
  // block. On success the caller owns memory from calloc.
  if (out == nullptr || !EnterPack() || m_uPackLen == 0 || out->m_pData != nullptr) return false;
  out->m_pData = m_pPackBuf;
  out->m_uLength = m_uPackLen;
  m_pPackBuf = nullptr;
  m_uPackLen = 0;
  m_uPackCapacity = 0;
  return true;
}

// Copies and keeps the packet, so it can be called repeatedly. `*outLen` is zeroed first and
// therefore reads 0 after a failure. The mode is only tested, not fixed.
bool CBIPack::CopyPackBuf(std::uint8_t* dst, std::uint32_t capacity, std::uint32_t* outLen) {
  if (outLen != nullptr) *outLen = 0;
  if (dst == nullptr || outLen == nullptr || m_uMode != 1 || m_uPackLen == 0 ||
      capacity < m_uPackLen) {
    return false;
  }
  std::memcpy(dst, m_pPackBuf, m_uPackLen);
  *outLen = m_uPackLen;
  return true;
}

bool CBIPack::CopyPackBufToBuffer(CBIBuffer* out) {
  if (out == nullptr || m_uMode != 1) return false;
  out->Clear();
  // An empty pack is not refused here, unlike in CopyPackBuf; the answer is whatever SetBuffer
  // gives for length 0.
  return out->SetBuffer(m_pPackBuf, m_uPackLen);
}

// ---- reading ----

void CBIPack::SetUnpackBuf(const std::uint8_t* data, std::uint32_t size, bool borrowed) {
  // A packing object ignores the call, and the caller gets no sign of it.
  if (!EnterUnpack()) return;
  // Must run before m_bBorrowed takes its new value: the flag still describes the old block here.
  if (!m_bBorrowed) std::free(m_pReadBuf);
  m_pReadBuf = nullptr;
  m_uReadPos = 0;
  m_uReadLen = 0;
  m_bBorrowed = borrowed;
  if (data == nullptr || size == 0) return;
  if (borrowed) {
    // The cast only fits the member's type; a borrowed block is neither written nor freed by this
    // class. The caller must keep it alive for as long as fields, or pointers to them, are read.
    m_pReadBuf = const_cast<std::uint8_t*>(data);
  } else {
    m_pReadBuf = static_cast<std::uint8_t*>(std::malloc(size));
    if (m_pReadBuf == nullptr) return;
    std::memcpy(m_pReadBuf, data, size);
  }
  // Set last, so after null or empty input or a failed malloc the length stays 0 and reads of one
  // byte or more fail.
  m_uReadLen = size;
}

void CBIPack::SetUnpackBufFromBuffer(const CBIBuffer& buf, bool borrowed) {
  SetUnpackBuf(buf.GetNativeBuf(), buf.GetSize(), borrowed);
}

// Copies the whole read block from its start, whatever has been read so far, and leaves the read
// position alone.
bool CBIPack::CopyUnpackBuf(std::uint8_t* dst, std::uint32_t capacity, std::uint32_t* outLen) {
  if (outLen != nullptr) *outLen = 0;
  if (dst == nullptr || outLen == nullptr || m_uMode != 2 || m_pReadBuf == nullptr ||
      capacity < m_uReadLen) {
    return false;
  }
  std::memcpy(dst, m_pReadBuf, m_uReadLen);
  *outLen = m_uReadLen;
  return true;
}

bool CBIPack::Peek(std::uint32_t skip, std::uint32_t n, const std::uint8_t** at) const {
  // Summed in 64 bits so that a large n cannot wrap past the test. With position 4, length 10 and
  // skip 2, n = 4 ends at 10 and passes, while n = 5 ends at 11 and fails. n = 0 may pass with a
  // null `*at`.
  const std::uint64_t end = static_cast<std::uint64_t>(m_uReadPos) + skip + n;
  if (end > m_uReadLen) return false;
  *at = m_pReadBuf != nullptr ? m_pReadBuf + m_uReadPos + skip : nullptr;
  return true;
}

bool CBIPack::GetUInt8(std::uint8_t* out, bool advance) {
  const std::uint8_t* at;
  if (out == nullptr || !EnterUnpack() || !Peek(0, 1, &at)) return false;
  *out = *at;
  if (advance) m_uReadPos += 1;
  return true;
}

bool CBIPack::GetUInt16(std::uint16_t* out, bool net, bool advance) {
  return GetNumber(this, out, net, advance, &swap16);
}

bool CBIPack::GetUInt32(std::uint32_t* out, bool net, bool advance) {
  return GetNumber(this, out, net, advance, &swap32);
}

bool CBIPack::GetUInt64(std::uint64_t* out, bool net, bool advance) {
  return GetNumber(this, out, net, advance, &swap64);
}

// Works on owned and borrowed blocks alike. With `advance` false the same bytes can be read again.
bool CBIPack::GetBytes(std::uint8_t* dst, std::int32_t len, bool advance) {
  const std::uint8_t* at;
  if (dst == nullptr || len < 0 || !EnterUnpack()) return false;
  if (!Peek(0, static_cast<std::uint32_t>(len), &at)) return false;
  if (len > 0) std::memcpy(dst, at, static_cast<std::size_t>(len));
  if (advance) m_uReadPos += static_cast<std::uint32_t>(len);
  return true;
}

// Gives a pointer into the block instead of a copy. Only borrowed blocks qualify: an owned one is
// freed by Reset, the destructor or the next SetUnpackBuf, which would leave the pointer dangling.
bool CBIPack::GetBytesPtr(const std::uint8_t** out, std::int32_t len, bool advance) {
  const std::uint8_t* at;
  if (out == nullptr || len < 0 || !EnterUnpack() || !m_bBorrowed) return false;
  if (!Peek(0, static_cast<std::uint32_t>(len), &at)) return false;
  *out = at;
  if (advance) m_uReadPos += static_cast<std::uint32_t>(len);
  return true;
}

// Goes through GetBytesPtr and so, unlike GetBytes, fails on an owned block.
bool CBIPack::GetBytesCopy(std::uint8_t* dst, std::int32_t len, bool advance) {
  if (dst == nullptr) return false;
  const std::uint8_t* at;
  if (!GetBytesPtr(&at, len, advance)) return false;
  if (len > 0) std::memcpy(dst, at, static_cast<std::size_t>(len));
  return true;
}

// Reads a length field `skip` bytes past the position without moving it. Callers use `width` to
// find the payload behind the field and to advance over both at once.
bool CBIPack::ReadLength(int kind, bool net, std::uint32_t skip, std::uint32_t* len,
                         std::uint32_t* width) const {
  const std::uint8_t* at;
  switch (kind) {
    case 1:
      if (!Peek(skip, 1, &at)) return false;
      *len = *at;
      *width = 1;
      return true;
    case 2: {
      if (!Peek(skip, 2, &at)) return false;
      *len = LengthAt(at, net, &swap16);
      *width = 2;
      return true;
    }
    case 3: {
      if (!Peek(skip, 4, &at)) return false;
      *len = LengthAt(at, net, &swap32);
      *width = 4;
      return true;
    }
    default:
      return false;
  }
}

bool CBIPack::GetString16(tag_bi_str* out, bool advance) {
  if (out == nullptr || !EnterUnpack()) return false;
  out->Clear();
  std::uint32_t len, width;
  const std::uint8_t* at;
  if (!ReadLength(2, true, 0, &len, &width) || !Peek(width, len, &at)) return false;
  if (len > 0) {
    // One byte more than the length, for a terminating zero that m_uLength does not count. A field
    // of length 0 allocates nothing and still succeeds.
    auto* block = static_cast<char*>(std::malloc(len + 1ull));
    if (block == nullptr) return false;
    std::memcpy(block, at, len);
    block[len] = 0;
    out->m_pData = block;
    out->m_uLength = len;
  }
  if (advance) m_uReadPos += width + len;
  return true;
}

// Like GetString16 but without the added zero. `out` is cleared first, so a failed read does not
// leave old data in it.
bool CBIPack::GetBuf16(tag_bi_buf* out, bool advance) {
  if (out == nullptr || !EnterUnpack()) return false;
  out->Clear();
  std::uint32_t len, width;
  const std::uint8_t* at;
  if (!ReadLength(2, true, 0, &len, &width) || !Peek(width, len, &at)) return false;
  if (len > 0) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(len));
    if (block == nullptr) return false;
    std::memcpy(block, at, len);
    out->m_pData = block;
    out->m_uLength = len;
  }
  if (advance) m_uReadPos += width + len;
  return true;
}

bool CBIPack::GetStru16(tag_bi_stru16* out, bool advance) {
  if (out == nullptr || !EnterUnpack() || !m_bBorrowed) return false;
  std::uint32_t len, width;
  const std::uint8_t* at;
  if (!ReadLength(2, true, 0, &len, &width) || !Peek(width, len, &at)) return false;
  // Cleared only once the field is known to be complete, so truncated input leaves `out` alone.
  // The field is UTF-8 and its length counts those bytes, not the resulting 16-bit units.
  out->Clear();
  if (len > 0 && !bi_utf8_to_stru16(reinterpret_cast<const char*>(at), len, out)) return false;
  if (advance) m_uReadPos += width + len;
  return true;
}

bool CBIPack::GetStringConv(xp::strutf16* out, std::int32_t len, bool utf8, bool advance) {
  const std::uint8_t* at;
  if (out == nullptr || len < 0) return false;
  // Looked at without advancing, so a failed conversion leaves the position at the start of the
  // text.
  if (!GetBytesPtr(&at, len, false)) return false;
  if (len > 0) {
    // Converted into a temporary so that `*out` changes only on success. With len 0 the call
    // succeeds and `*out` keeps its old value.
    xp::strutf16 converted;
    bool ok = utf8 ? xp_utf8_to_utf16(reinterpret_cast<const char*>(at),
                                      static_cast<std::uint32_t>(len), &converted)
                   : xp_gbk_to_utf16(reinterpret_cast<const char*>(at),
                                     static_cast<std::uint32_t>(len), &converted);
    if (!ok) return false;
    *out = converted;
  }
  if (advance) m_uReadPos += static_cast<std::uint32_t>(len);
  return true;
}

bool CBIPack::Skip(std::int32_t n) {
  const std::uint8_t* at;
  if (n < 0 || !EnterUnpack() || !Peek(0, static_cast<std::uint32_t>(n), &at)) return false;
  m_uReadPos += static_cast<std::uint32_t>(n);
  return true;
}

bool CBIPack::HasRemain(std::uint32_t n) const {
  return static_cast<std::uint64_t>(m_uReadPos) + n <= m_uReadLen;
}

std::uint32_t CBIPack::GetRemainLen() const {
  return m_uMode == 2 && m_uReadLen >= m_uReadPos ? m_uReadLen - m_uReadPos : 0;
}

// Answers the distance from the read position. When the byte is absent that is the count of bytes
// left, and 0xFFFFFFFF when nothing is left. With 61 62 00 63 remaining, 0 gives 2 and FF gives 4,
// so compare with GetRemainLen to tell a hit.
std::uint32_t CBIPack::FindByte(std::uint8_t b) const {
  if (m_pReadBuf == nullptr || m_uReadPos >= m_uReadLen) return 0xFFFFFFFFu;
  const std::uint32_t remain = m_uReadLen - m_uReadPos;
  const void* hit = std::memchr(m_pReadBuf + m_uReadPos, b, remain);
  return hit == nullptr ? remain
                        : static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) -
                                                     (m_pReadBuf + m_uReadPos));
}

bool CBIPack::GetLV(CBIBuffer* out, int kind, bool net) {
  if (out == nullptr || !EnterUnpack()) return false;
  // The counterpart of PutLV's default: no field is present, so the result is empty and the
  // position stays.
  if (kind < 1 || kind > 3) {
    out->Clear();
    return true;
  }
  std::uint32_t len, width;
  const std::uint8_t* at;
  // The length is checked against the bytes left before anything is allocated.
  if (!ReadLength(kind, net, 0, &len, &width) || !Peek(width, len, &at)) return false;
  if (len == 0) {
    out->Clear();
  } else if (out->Resize(len) == nullptr) {
    return false;
  } else {
    std::memcpy(out->GetNativeBuf(), at, len);
  }
  // Steps over field and payload together: 00 02 AA BB with kind 2 advances by 2 + 2 = 4.
  m_uReadPos += width + len;
  return true;
}

namespace {

// Reads the tag, then runs `rest` for the value behind it. `*tag` is stored only when both
// succeed. The tag has already moved the position when `rest` fails, so each caller saves it
// beforehand. A one-byte tag ignores `net`.
template <typename Tag, typename Fn>
bool withTag(CBIPack* pack, Tag* tag, bool net, Fn rest) {
  if (tag == nullptr) return false;
  Tag value;
  bool ok;
  if constexpr (sizeof(Tag) == 1) {
    ok = pack->GetUInt8(&value, true);
  } else if constexpr (sizeof(Tag) == 2) {
    ok = pack->GetUInt16(&value, net, true);
  } else {
    ok = pack->GetUInt32(&value, net, true);
  }
  if (!ok) return false;
  if (!rest()) return false;  // the caller rewinds the position
  *tag = value;
  return true;
}

}  // namespace

bool CBIPack::GetTLV8(std::uint8_t* tag, CBIBuffer* out, int kind, bool net) {
  const std::uint32_t pos = m_uReadPos;
  if (withTag(this, tag, net, [&] { return GetLV(out, kind, net); })) return true;
  // Back to the tag, so the caller can try the same bytes another way. In packing mode the gets
  // fail without moving anything, so there is nothing to restore.
  if (m_uMode == 2) m_uReadPos = pos;
  return false;
}

bool CBIPack::GetTLV16(std::uint16_t* tag, CBIBuffer* out, int kind, bool net) {
  const std::uint32_t pos = m_uReadPos;
  if (withTag(this, tag, net, [&] { return GetLV(out, kind, net); })) return true;
  if (m_uMode == 2) m_uReadPos = pos;
  return false;
}

bool CBIPack::GetTLV32(std::uint32_t* tag, CBIBuffer* out, int kind, bool net) {
  const std::uint32_t pos = m_uReadPos;
  if (withTag(this, tag, net, [&] { return GetLV(out, kind, net); })) return true;
  if (m_uMode == 2) m_uReadPos = pos;
  return false;
}

bool CBIPack::GetLVPtr(const std::uint8_t** out, std::uint32_t* len, int kind, bool net) {
  if (out == nullptr || len == nullptr || !EnterUnpack()) return false;
  // `*len` is input as well as output: for a kind outside 1 to 3 there is no length field and the
  // caller's value says how many bytes to take.
  std::uint32_t n = *len;
  std::uint32_t width = 0;
  if (kind >= 1 && kind <= 3 && !ReadLength(kind, net, 0, &n, &width)) return false;
  const std::uint8_t* at;
  // The borrowed rule matters only when there are bytes to point at; an empty value also succeeds
  // on an owned block, and `*out` is then not written.
  if (n > 0 && (!m_bBorrowed || !Peek(width, n, &at))) return false;
  if (kind >= 1 && kind <= 3) *len = n;
  if (n > 0) *out = at;
  m_uReadPos += width + n;
  return true;
}

bool CBIPack::GetTLV8Ptr(std::uint8_t* tag, const std::uint8_t** out, std::uint32_t* len, int kind,
                         bool net) {
  const std::uint32_t pos = m_uReadPos;
  // GetLVPtr stores its results after its last check, so a failure leaves tag, pointer and length
  // as the caller had them.
  if (withTag(this, tag, net, [&] { return GetLVPtr(out, len, kind, net); })) return true;
  if (m_uMode == 2) m_uReadPos = pos;
  return false;
}

bool CBIPack::GetTLV16Ptr(std::uint16_t* tag, const std::uint8_t** out, std::uint32_t* len,
                          int kind, bool net) {
  const std::uint32_t pos = m_uReadPos;
  if (withTag(this, tag, net, [&] { return GetLVPtr(out, len, kind, net); })) return true;
  if (m_uMode == 2) m_uReadPos = pos;
  return false;
}

bool CBIPack::GetTLV32Ptr(std::uint32_t* tag, const std::uint8_t** out, std::uint32_t* len,
                          int kind, bool net) {
  const std::uint32_t pos = m_uReadPos;
  if (withTag(this, tag, net, [&] { return GetLVPtr(out, len, kind, net); })) return true;
  if (m_uMode == 2) m_uReadPos = pos;
  return false;
}

}  // namespace morvane::av
