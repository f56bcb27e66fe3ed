#pragma once
// The media stream extension: a run of items, each
//   u16 type | u16 value length | value
// big-endian. The one item in use is type 1 with an 8-byte value, the u64 time stamp of the
// accompaniment track, carried in the UDT v2 head's extension.

#include <cstdint>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

inline constexpr std::uint16_t kTLVTypeMelvarStamp = 1;

class ITLVCodec {
 public:
  virtual ~ITLVCodec() = default;
  virtual bool PutTLV(std::uint16_t type, std::uint16_t len, const std::uint8_t* bytes) = 0;
  virtual bool PutTLVUInt64(std::uint16_t type, std::uint64_t value) = 0;
  // Moves everything written so far into `out`.
  virtual bool GetBuffer(CBIBuffer* out) = 0;
};

class CTLVCodec final : public ITLVCodec {
 public:
  bool PutTLV(std::uint16_t type, std::uint16_t len, const std::uint8_t* bytes) override;
  bool PutTLVUInt64(std::uint16_t type, std::uint64_t value) override;
  bool GetBuffer(CBIBuffer* out) override;

 private:
  CBIPack m_pack;
};

// Finds the first item of `type` whose value is exactly 8 bytes and reads it as a u64. Items
// of that type with another length are skipped; a truncated item ends the search. False when
// none was found.
bool TLVFindUInt64(const std::uint8_t* data, std::uint32_t len, std::uint16_t type,
                   std::uint64_t* out);

}  // namespace morvane::av
