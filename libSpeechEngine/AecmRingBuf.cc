/*
 * Ring buffer of 16-bit samples whose fill level follows from two positions and a wrapped flag.
 * The flag is set while the writer has passed the end and the reader has not, which tells full
 * from empty when the positions are equal. Writes and reads are cut to what fits or is stored, and
 * return that count. A read may hand out a pointer into the ring itself, which later writes can
 * overwrite.
 */
#include "libSpeechEngine/AecmRingBuf.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace VELM_AACLIB_SDK {

int AecmRingBufCreate(AecmRingBuf** out, std::size_t capacity) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* ring = new (std::nothrow) AecmRingBuf;
  if (ring == nullptr) return -1;
  ring->data = new (std::nothrow) std::int16_t[capacity > 0 ? capacity : 1];
  if (ring->data == nullptr) {
    delete ring;
    return -1;
  }
  ring->capacity = static_cast<std::int64_t>(capacity);
  ring->elementSize = 2;
  *out = ring;
  return 0;
}

int AecmRingBufReset(AecmRingBuf* ring) {
  if (ring == nullptr) return -1;
  ring->readPos = 0;
  ring->writePos = 0;
  ring->wrapped = false;
  // Cleared samples matter because the read position can move backwards: doing so right after a
  // reset yields zeros.
  std::memset(ring->data, 0, static_cast<std::size_t>(ring->capacity) * 2);
  return 0;
}

void AecmRingBufFree(AecmRingBuf* ring) {
  if (ring == nullptr) return;
  delete[] ring->data;
  delete ring;
}

std::int64_t AecmRingBufStored(const AecmRingBuf* ring) {
  if (ring == nullptr) return 0;
  // With capacity 10, read 7, write 2 and the flag set: 2 - 7 + 10 = 5.
  return ring->writePos - ring->readPos + (ring->wrapped ? ring->capacity : 0);
}

std::size_t AecmRingBufWrite(AecmRingBuf* ring, const std::int16_t* src, std::size_t count) {
  if (ring == nullptr || src == nullptr) return 0;
  const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(count),
                                                ring->capacity - AecmRingBufStored(ring));
  std::int64_t done = 0;
  std::int64_t run = ring->capacity - ring->writePos;
  // Equality counts as a wrap, so the write position stays below the capacity.
  if (run <= n) {
    std::memcpy(ring->data + ring->writePos, src, static_cast<std::size_t>(run) * 2);
    done = run;
    ring->writePos = 0;
    ring->wrapped = true;
  }
  std::memcpy(ring->data + ring->writePos, src + done, static_cast<std::size_t>(n - done) * 2);
  ring->writePos += n - done;
  return static_cast<std::size_t>(n);
}

std::int64_t AecmRingBufMoveReadPtr(AecmRingBuf* ring, std::int64_t count) {
  if (ring == nullptr) return 0;
  const std::int64_t stored = AecmRingBufStored(ring);
  // Negative counts make already read samples readable again, up to the free space.
  count = std::clamp(count, -(ring->capacity - stored), stored);
  std::int64_t pos = ring->readPos + count;
  if (pos >= ring->capacity) {
    pos -= ring->capacity;
    ring->wrapped = false;
  } else if (pos < 0) {
    pos += ring->capacity;
    ring->wrapped = true;
  }
  ring->readPos = pos;
  return count;
}

std::size_t AecmRingBufRead(AecmRingBuf* ring, std::int16_t** outPtr, std::int16_t* scratch,
                            std::size_t count) {
  if (ring == nullptr || outPtr == nullptr || scratch == nullptr) return 0;
  const std::int64_t n =
      std::min<std::int64_t>(static_cast<std::int64_t>(count), AecmRingBufStored(ring));
  const std::int64_t run = ring->capacity - ring->readPos;
  // Scratch is used only when the samples cross the end, and must then hold all n.
  if (run < n) {
    std::memcpy(scratch, ring->data + ring->readPos, static_cast<std::size_t>(run) * 2);
    std::memcpy(scratch + run, ring->data, static_cast<std::size_t>(n - run) * 2);
    *outPtr = scratch;
  } else {
    *outPtr = ring->data + ring->readPos;
  }
  AecmRingBufMoveReadPtr(ring, n);
  return static_cast<std::size_t>(n);
}

}  // namespace VELM_AACLIB_SDK
