/*
 * Moves bytes through a fixed circular store. `Alloc` and `ReInit` keep the holder's ring and
 * capacity in step, while `Write` and `Read` each copy in at most two runs, one up to the end of
 * the storage and one from its start. The writer sets `wrapped` on reaching the end and the reader
 * clears it there, which tells full from empty when the positions are equal.
 */
#include "libOSCpp/RingBuf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

int CRingBuf::Alloc(CRingBufHolder* holder, int size) {
  if (holder == nullptr) return -1;
  // Cleared before the size check, so each failure leaves an empty holder. A ring still held here
  // must be freed first, as `ReInit` does.
  holder->ring = nullptr;
  holder->capacity = 0;
  if (size < 0) return -1;
  auto* ring = new (std::nothrow) CRingBuf;
  if (ring == nullptr) return -1;
  if (size > 0) {
    ring->data = new (std::nothrow) std::uint8_t[size]();
    if (ring->data == nullptr) {
      delete ring;
      return -1;
    }
  }
  ring->size = size;
  holder->ring = ring;
  holder->capacity = size;
  return 0;
}

int CRingBuf::ReInit(CRingBufHolder* holder, int size) {
  if (holder == nullptr) return -1;
  // Positions and unread bytes survive a call with the same size.
  if (holder->ring != nullptr && holder->capacity == size) {
    VELM_LOG(2, "ReInit SameSize\n");
    return 0;
  }
  if (holder->capacity != 0 || holder->ring != nullptr) Free(holder->ring);
  holder->ring = nullptr;
  holder->capacity = 0;
  return Alloc(holder, size);
}

void CRingBuf::Free(CRingBuf* ring) {
  if (ring == nullptr) return;
  delete[] ring->data;
  delete ring;
}

int CRingBuf::Held(const CRingBuf* ring) {
  if (ring == nullptr) return 0;
  return ring->wrapped ? ring->size + ring->write - ring->read : ring->write - ring->read;
}

int CRingBuf::Write(CRingBuf* ring, const void* src, int len) {
  if (ring == nullptr || len < 0 || len > ring->size) return -1;
  if (len == 0 || src == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(src);
  int done = 0;
  if (!ring->wrapped) {
    // With size 8, read 4 and write 6, five bytes go in as 2 up to the end, then 3 from the start;
    // 8 + 3 - 4 = 7 are then held.
    int n = std::min(len, ring->size - ring->write);
    std::memcpy(ring->data + ring->write, in, n);
    ring->write += n;
    done = n;
    if (ring->write == ring->size) {
      ring->write = 0;
      ring->wrapped = true;
    }
  }
  if (ring->wrapped && done < len) {
    // Once wrapped, the free room ends at the read position; a full ring gives 0.
    int n = std::min(len - done, ring->read - ring->write);
    std::memcpy(ring->data + ring->write, in + done, n);
    ring->write += n;
    done += n;
  }
  return done;
}

int CRingBuf::Read(CRingBuf* ring, void* dst, int len) {
  if (ring == nullptr || len <= 0 || len > ring->size) return -1;
  if (dst == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(dst);
  int done = 0;
  if (ring->wrapped) {
    int n = std::min(len, ring->size - ring->read);
    std::memcpy(out, ring->data + ring->read, n);
    ring->read += n;
    done = n;
    if (ring->read == ring->size) {
      ring->read = 0;
      ring->wrapped = false;
    }
  }
  if (!ring->wrapped && done < len) {
    int n = std::min(len - done, ring->write - ring->read);
    std::memcpy(out + done, ring->data + ring->read, n);
    ring->read += n;
    done += n;
  }
  return done;
}

}  // namespace VELM_AACLIB_SDK
