/*
 * Moves bytes through a fixed array in at most two copies, one up to its end and one from its
 * start. Stored turns the two positions and the empty flag into a count, which Write and Read
 * check before copying, so a refused call changes nothing.
 */
#include "libSpeechEngine/ByteRingBuf.h"

#include <algorithm>
#include <cstring>

namespace VELM_AACLIB_SDK {

CByteRingBuf::CByteRingBuf(std::int32_t capacity)
    : m_nCapacity(std::max(capacity, 0)),
      m_pData(capacity > 0 ? new std::uint8_t[capacity]() : nullptr) {}

CByteRingBuf::~CByteRingBuf() { delete[] m_pData; }

std::int32_t CByteRingBuf::Stored() const {
  if (m_nWrite > m_nRead) return m_nWrite - m_nRead;
  if (m_nWrite < m_nRead) return m_nCapacity - m_nRead + m_nWrite;
  return m_bEmpty ? 0 : m_nCapacity;
}

void CByteRingBuf::Write(CByteRingBuf* ring, const void* data, std::int32_t n) {
  if (ring == nullptr || data == nullptr || n <= 0) return;
  if (ring->m_nCapacity - ring->Stored() < n) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  // With capacity 8, write position 6 and n = 5, 2 bytes go to the end and 3 to the start, leaving
  // the position at 3.
  std::int32_t first = std::min(n, ring->m_nCapacity - ring->m_nWrite);
  std::memcpy(ring->m_pData + ring->m_nWrite, in, first);
  std::memcpy(ring->m_pData, in + first, n - first);
  ring->m_nWrite = (ring->m_nWrite + n) % ring->m_nCapacity;
  ring->m_bEmpty = false;
}

int CByteRingBuf::Read(CByteRingBuf* ring, void* out, std::int32_t n) {
  if (ring == nullptr) return 0;
  std::int32_t stored = ring->Stored();
  if (n <= 0 || stored < n || out == nullptr) return stored;
  auto* dst = static_cast<std::uint8_t*>(out);
  std::int32_t first = std::min(n, ring->m_nCapacity - ring->m_nRead);
  std::memcpy(dst, ring->m_pData + ring->m_nRead, first);
  std::memcpy(dst + first, ring->m_pData, n - first);
  int reachedEnd = (ring->m_nRead + n) / ring->m_nCapacity;
  ring->m_nRead = (ring->m_nRead + n) % ring->m_nCapacity;
  // Without the flag, Stored would report a drained ring as full.
  if (ring->m_nRead == ring->m_nWrite) ring->m_bEmpty = true;
  return reachedEnd;
}

}  // namespace VELM_AACLIB_SDK
