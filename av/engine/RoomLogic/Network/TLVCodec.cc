/*
 * Writes runs of big-endian type-length-value items into one pack, hands the bytes over on
 * request, and searches such a run for an 8-byte value.
 */
#include "av/engine/RoomLogic/Network/TLVCodec.h"

namespace morvane::av {

bool CTLVCodec::PutTLV(std::uint16_t type, std::uint16_t len, const std::uint8_t* bytes) {
  // Checked before anything is written, so a null value leaves no item head without its bytes in
  // the pack.
  if (len > 0 && bytes == nullptr) return false;
  return m_pack.PutUInt16(type, true) && m_pack.PutUInt16(len, true) &&
         (len == 0 || m_pack.PutBytes(bytes, len));
}

bool CTLVCodec::PutTLVUInt64(std::uint16_t type, std::uint64_t value) {
  return m_pack.PutUInt16(type, true) && m_pack.PutUInt16(8, true) && m_pack.PutUInt64(value, true);
}

bool CTLVCodec::GetBuffer(CBIBuffer* out) {
  if (out == nullptr) return false;
  if (m_pack.GetPackLen() == 0) {
    out->Clear();
    return true;
  }
  return m_pack.GetPackBuf(out);
}

bool TLVFindUInt64(const std::uint8_t* data, std::uint32_t len, std::uint16_t type,
                   std::uint64_t* out) {
  if (data == nullptr || out == nullptr) return false;
  std::uint32_t pos = 0;
  // The position never passes the length, so the unsigned difference cannot wrap; fewer than four
  // bytes left hold no item head.
  while (len - pos >= 4) {
    const std::uint16_t itemType = static_cast<std::uint16_t>(data[pos] << 8 | data[pos + 1]);
    const std::uint32_t itemLen = static_cast<std::uint32_t>(data[pos + 2] << 8 | data[pos + 3]);
    pos += 4;
    if (itemLen > len - pos) return false;
    if (itemType == type && itemLen == 8) {
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = v << 8 | data[pos + i];
      *out = v;
      return true;
    }
    pos += itemLen;
  }
  return false;
}

}  // namespace morvane::av
