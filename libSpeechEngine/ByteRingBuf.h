#pragma once
// A byte ring with an empty flag (the capture node's and the accompaniment player's rings).
// Equal positions mean empty when the flag is set and full otherwise. A write that does not fit
// whole is dropped whole; a read that cannot be served whole reads nothing.
// Thread safety: none of its own; the owner guards it.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CByteRingBuf {
 public:
  explicit CByteRingBuf(std::int32_t capacity);
  ~CByteRingBuf();
  CByteRingBuf(const CByteRingBuf&) = delete;
  CByteRingBuf& operator=(const CByteRingBuf&) = delete;

  // Appends `n` bytes, or nothing when fewer than `n` are free.
  static void Write(CByteRingBuf* ring, const void* data, std::int32_t n);
  // Takes `n` bytes when that many are stored and returns 1 when the read reached or passed the
  // end of the array, else 0; reads nothing and returns the stored count for n <= 0 or when
  // fewer are stored.
  static int Read(CByteRingBuf* ring, void* out, std::int32_t n);
  std::int32_t Stored() const;

  std::int32_t m_nRead = 0;
  std::int32_t m_nWrite = 0;
  bool m_bEmpty = true;
  std::int32_t m_nCapacity;
  std::uint8_t* m_pData;
};

}  // namespace VELM_AACLIB_SDK
