#pragma once
// Small routines on 16-bit PCM that several nodes share: a saturating add, a growable sample
// buffer, a fixed delay line, linear sample FIFOs, a sample ring and an integer history.
// All of them work on caller-owned state, take no locks and allocate nothing (except
// `PcmBufferAlloc`), so they run on audio threads. The big records (about 211 KB and 422 KB)
// belong in their owner's heap object, not on a stack.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kPcmFifoLength = 105600;
constexpr int kPcmDelayCapacity = 10560;

struct PcmSampleBuffer {
  std::int16_t* storage = nullptr;  // owned, an array
  std::int16_t* current = nullptr;  // same address after allocation
  std::int32_t capacityBytes = 0;
  std::int32_t fill = 0;
};

struct PcmDelayLine {
  std::int16_t history[kPcmDelayCapacity] = {};
  std::int32_t length = 0;  // D, 0 = no delay; at most kPcmDelayCapacity
};

struct PcmFifo {
  std::int16_t data[kPcmFifoLength] = {};
  std::int32_t count = 0;
};

// Keeps one slot free: holds at most kPcmFifoLength - 1 samples.
struct PcmRing {
  std::int16_t data[kPcmFifoLength] = {};
  std::int32_t word = 0;
  std::int32_t readIndex = 0;
  std::int32_t writeIndex = 0;
};

struct PcmIntHistory {
  std::int32_t data[kPcmFifoLength] = {};
  std::int32_t count = 0;
};

// The 16-bit store of every DSP stage: below -32768 gives -32768, above 32767 gives 32767,
// otherwise truncation toward zero.
inline std::int16_t PcmSaturate16(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<std::int16_t>(v);
}

// out[i] = a[i] + b[i] for the n / 2 samples of `bytes` bytes, saturated to -32767..32767.
void PcmAddSaturate(int bytes, const std::int16_t* a, const std::int16_t* b, std::int16_t* out);
// Frees the old storage and allocates `capacityBytes` bytes; fill 0. Frees the buffer's storage
// with a size of 0 or less.
void PcmBufferAlloc(PcmSampleBuffer* buffer, std::int32_t capacityBytes);
void PcmBufferFree(PcmSampleBuffer* buffer);
// Delays the stream by the line's length: the output is the history followed by the input, cut
// to `count` samples; the history keeps the last `length` of them. `out` may equal `in`.
void PcmPrependHistory(PcmDelayLine* line, const std::int16_t* in, int count, std::int16_t* out);
// Appends while there is room; samples that do not fit are dropped.
void PcmFifoAppend(PcmFifo* fifo, const std::int16_t* samples, int count);
// 1 when `count` samples were taken from the front; 0 (nothing changed) when fewer are held.
int PcmFifoRead(PcmFifo* fifo, std::int16_t* out, int count);
// As `PcmFifoRead`, but on shortage `out` gets `count` zeros.
int PcmFifoReadOrSilence(PcmFifo* fifo, std::int16_t* out, int count);
// Stores samples until the ring is full; the rest are dropped.
void PcmRingPush(PcmRing* ring, const std::int16_t* samples, int count);
// Removes the oldest entry.
void PcmFifoDropFirst(PcmIntHistory* history);

}  // namespace VELM_AACLIB_SDK
