#pragma once
// The byte packer of the room protocol: writes a body field by field, or reads one back.
//
// Modes: 0 idle, 1 packing, 2 unpacking. The first put (or hand-over) makes an idle packer a
// writer and the first get (or SetUnpackBuf) a reader; a writer refuses gets and a reader puts
// (false, nothing changes); only Reset returns to idle.
//
// Byte order: integers are stored in host order (little-endian) unless `net` is true, which
// stores them big-endian. The u16 length in front of GetString16/GetBuf16/GetStru16 is always
// big-endian.
//
// Writing grows the block by doubling, or by whole growth units (512) when one put needs more
// than the block holds; GetPackBuf hands the block over without copying. A put that cannot make
// room, or a text longer than its length field (255 for PutString8, 65,535 bytes for PutString16
// and PutStru16), answers false and writes nothing.
//
// Reading is bounds-checked: a get past the end answers false, delivers nothing and leaves the
// position; a length read from the body is checked against the bytes left before anything is
// allocated. A borrowed read block belongs to the caller, who keeps it alive until Reset or
// destruction; only a borrowed block can be read in place (GetBytesPtr).
//
// Thread safety: none; a packer is a local object of one encode or decode.

#include <cstdint>

namespace morvane::av {

class CBIBuffer;
class tag_bi_buf;
class tag_bi_str;
class tag_bi_stru16;
namespace xp {
class strutf16;
}

class CBIPack {
 public:
  CBIPack() = default;
  virtual ~CBIPack();
  CBIPack(const CBIPack&) = delete;
  CBIPack& operator=(const CBIPack&) = delete;

  // ---- writing ----
  bool PutUInt8(std::uint8_t v);
  bool PutUInt16(std::uint16_t v, bool net);
  bool PutUInt32(std::uint32_t v, bool net);
  bool PutUInt64(std::uint64_t v, bool net);
  bool PutBytes(const std::uint8_t* data, std::uint32_t len);
  bool PutBuffer(const CBIBuffer& buf);
  bool PutString(const tag_bi_str& text);
  bool PutCString(const char* text);
  bool PutCStringTerm(const char* text, std::uint8_t term);
  bool PutString8(const char* text);
  bool PutString16(const char* text, bool net);
  bool PutString32(const char* text, bool net);
  // u16 byte length, then the UTF-16LE units as stored.
  bool PutStru16(const tag_bi_stru16& text, bool net);
  bool PutBuf8(const tag_bi_buf& buf);
  bool PutBuf16(const tag_bi_buf& buf, bool net);
  bool PutBuf32(const tag_bi_buf& buf, bool net);
  // kind 1: u8 length; 2: u16 big-endian; 3: u32 big-endian; other kinds write nothing.
  bool PutLV(const tag_bi_buf& buf, int kind);
  bool PutTLV8(std::uint8_t tag, const tag_bi_buf& buf, int kind);
  bool PutTLV16(std::uint16_t tag, const tag_bi_buf& buf, int kind);
  bool PutTLV32(std::uint32_t tag, const tag_bi_buf& buf, int kind);
  bool SetUInt16At(std::uint16_t v, std::uint32_t offset, bool net);

  // ---- handing over the packed bytes ----
  bool GetPackBuf(CBIBuffer* out);
  bool GetPackBufToBiBuf(tag_bi_buf* out);
  // Copies into memory of `capacity` bytes; false (out length 0) when it is short.
  bool CopyPackBuf(std::uint8_t* dst, std::uint32_t capacity, std::uint32_t* outLen);
  bool CopyPackBufToBuffer(CBIBuffer* out);
  std::uint32_t GetPackLen() const { return m_uPackLen; }

  // ---- reading ----
  void SetUnpackBuf(const std::uint8_t* data, std::uint32_t size, bool borrowed);
  void SetUnpackBufFromBuffer(const CBIBuffer& buf, bool borrowed);
  bool CopyUnpackBuf(std::uint8_t* dst, std::uint32_t capacity, std::uint32_t* outLen);
  bool GetUInt8(std::uint8_t* out, bool advance = true);
  bool GetUInt16(std::uint16_t* out, bool net, bool advance = true);
  bool GetUInt32(std::uint32_t* out, bool net, bool advance = true);
  bool GetUInt64(std::uint64_t* out, bool net, bool advance = true);
  bool GetBytes(std::uint8_t* dst, std::int32_t len, bool advance = true);
  bool GetBytesPtr(const std::uint8_t** out, std::int32_t len, bool advance = true);
  bool GetBytesCopy(std::uint8_t* dst, std::int32_t len, bool advance = true);
  bool GetString16(tag_bi_str* out, bool advance = true);
  bool GetBuf16(tag_bi_buf* out, bool advance = true);
  // Big-endian u16 byte length, then that many bytes of UTF-8 stored converted to UTF-16.
  bool GetStru16(tag_bi_stru16* out, bool advance = true);
  bool GetStringConv(xp::strutf16* out, std::int32_t len, bool utf8, bool advance = true);
  bool Skip1() { return Skip(1); }
  bool Skip2() { return Skip(2); }
  bool Skip4() { return Skip(4); }
  bool Skip(std::int32_t n);
  bool HasRemain(std::uint32_t n) const;
  std::uint32_t GetRemainLen() const;
  // Offset from the position of the first byte b, the remaining count when there is none,
  // 0xFFFFFFFF when nothing remains.
  std::uint32_t FindByte(std::uint8_t b) const;
  bool GetLV(CBIBuffer* out, int kind, bool net);
  bool GetTLV8(std::uint8_t* tag, CBIBuffer* out, int kind, bool net);
  bool GetTLV16(std::uint16_t* tag, CBIBuffer* out, int kind, bool net);
  bool GetTLV32(std::uint32_t* tag, CBIBuffer* out, int kind, bool net);
  bool GetLVPtr(const std::uint8_t** out, std::uint32_t* len, int kind, bool net);
  bool GetTLV8Ptr(std::uint8_t* tag, const std::uint8_t** out, std::uint32_t* len, int kind,
                  bool net);
  bool GetTLV16Ptr(std::uint16_t* tag, const std::uint8_t** out, std::uint32_t* len, int kind,
                   bool net);
  bool GetTLV32Ptr(std::uint32_t* tag, const std::uint8_t** out, std::uint32_t* len, int kind,
                   bool net);

  // ---- other ----
  std::uint32_t GetMode() const { return m_uMode; }
  bool SetMode(std::uint32_t mode);
  void SetGrowUnit(std::uint32_t unit) { m_uGrowUnit = unit == 0 ? 1 : unit; }
  void Reset();
  std::uint32_t GetPackCapacityForTesting() const { return m_uPackCapacity; }
  std::uint32_t GetReadPosForTesting() const { return m_uReadPos; }

 private:
  bool EnterPack();
  bool EnterUnpack();
  bool Reserve(std::uint32_t n);
  bool Write(const void* data, std::uint32_t n);
  // Reads n bytes at the position plus `skip` without moving (false when they are not there).
  bool Peek(std::uint32_t skip, std::uint32_t n, const std::uint8_t** at) const;
  bool ReadLength(int kind, bool net, std::uint32_t skip, std::uint32_t* len,
                  std::uint32_t* width) const;

  std::uint32_t m_uPackLen = 0;
  std::uint32_t m_uPackCapacity = 0;
  std::uint8_t* m_pPackBuf = nullptr;
  std::uint8_t* m_pReadBuf = nullptr;
  std::uint32_t m_uReadPos = 0;
  std::uint32_t m_uReadLen = 0;
  std::uint32_t m_uGrowUnit = 512;
  bool m_bBorrowed = false;
  std::uint32_t m_uMode = 0;
};

}  // namespace morvane::av
