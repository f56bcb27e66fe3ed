#pragma once
// The echo canceller's far-end sample ring: 16-bit samples between the render side, which
// writes, and the capture side, which reads. A read hands out a pointer straight into the ring
// when the run does not wrap, else a copy in the caller's scratch buffer.
//
// Stored count: write - read, plus the capacity when `wrapped` (the write position has wrapped
// past the read position). Free space: capacity - stored. Positions stay in 0..capacity-1.
// Thread safety: none of its own; the echo canceller guards it.

#include <cstddef>
#include <cstdint>

namespace VELM_AACLIB_SDK {

struct AecmRingBuf {
  std::int64_t readPos = 0;
  std::int64_t writePos = 0;
  std::int64_t capacity = 0;
  std::int64_t elementSize = 2;
  bool wrapped = false;
  std::int16_t* data = nullptr;
};

// A ring of `capacity` samples in *out (positions unset until `AecmRingBufReset`); 0, or -1 for
// a null out or when memory runs out (nothing kept, *out left null).
int AecmRingBufCreate(AecmRingBuf** out, std::size_t capacity);
// Positions 0, not wrapped, data zeroed; 0, or -1 without ring.
int AecmRingBufReset(AecmRingBuf* ring);
void AecmRingBufFree(AecmRingBuf* ring);
// Writes min(count, free space) samples and returns that number (0 without ring or source).
std::size_t AecmRingBufWrite(AecmRingBuf* ring, const std::int16_t* src, std::size_t count);
// Makes min(count, stored) samples available at *outPtr (in place, or copied into `scratch`
// when the run wraps) and moves the read position past them. Returns that number; nothing
// happens without ring, outPtr or scratch.
std::size_t AecmRingBufRead(AecmRingBuf* ring, std::int16_t** outPtr, std::int16_t* scratch,
                            std::size_t count);
// Moves the read position forward by at most the stored count or back by at most the free
// space (re-reading old samples). Returns the move made.
std::int64_t AecmRingBufMoveReadPtr(AecmRingBuf* ring, std::int64_t count);
std::int64_t AecmRingBufStored(const AecmRingBuf* ring);

}  // namespace VELM_AACLIB_SDK
