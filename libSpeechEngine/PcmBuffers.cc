/*
 * Moves 16-bit samples through caller-owned stores with index arithmetic and in-place swaps. The
 * linear FIFO keeps its oldest sample at index 0, so appends write at `count` and reads shift the
 * remainder down, while the ring push advances an index instead. The delay line exchanges samples
 * with its history and needs no second buffer.
 */
#include "libSpeechEngine/PcmBuffers.h"

#include <algorithm>
#include <cstring>

namespace VELM_AACLIB_SDK {

void PcmAddSaturate(int bytes, const std::int16_t* a, const std::int16_t* b, std::int16_t* out) {
  for (int i = 0; i < bytes / 2; ++i) {
    // The sum is formed in int and cannot wrap: 30000 + 10000 gives 40000, stored as 32767.
    int s = a[i] + b[i];
    if (s >= 32768) s = 32767;
    if (s <= -32767) s = -32767;
    out[i] = static_cast<std::int16_t>(s);
  }
}

void PcmBufferFree(PcmSampleBuffer* buffer) {
  if (buffer == nullptr) return;
  delete[] buffer->storage;
  buffer->storage = nullptr;
  buffer->current = nullptr;
  buffer->capacityBytes = 0;
  buffer->fill = 0;
}

void PcmBufferAlloc(PcmSampleBuffer* buffer, std::int32_t capacityBytes) {
  if (buffer == nullptr) return;
  PcmBufferFree(buffer);
  if (capacityBytes <= 0) return;
  buffer->capacityBytes = capacityBytes;
  // Rounded up to whole samples, so 5 bytes reserve 3 of them; the trailing parentheses zero the
  // array.
  buffer->storage = new std::int16_t[(capacityBytes + 1) / 2]();
  buffer->current = buffer->storage;
}

void PcmPrependHistory(PcmDelayLine* line, const std::int16_t* in, int count, std::int16_t* out) {
  if (line == nullptr || in == nullptr || out == nullptr || count <= 0) return;
  if (out != in) std::memmove(out, in, static_cast<size_t>(count) * sizeof *out);
  const int d = std::clamp(line->length, 0, kPcmDelayCapacity);
  if (d == 0) return;
  std::int16_t* h = line->history;
  // In place, without scratch memory: rotations and swaps give the history followed by the
  // input, and leave the last d samples of that in the history.
  if (count >= d) {
    // With d = 3, history abc and input 12345, the rotation gives 34512; the swap then leaves
    // abc12 in `out` and 345 in the history.
    std::rotate(out, out + (count - d), out + count);  // [in tail d][in head]
    std::swap_ranges(out, out + d, h);                 // [old history][in head], h = in tail
  } else {
    // With d = 5, history abcde and input 12, the swap gives out = ab and history 12cde, which the
    // rotation turns into cde12.
    std::swap_ranges(out, out + count, h);  // out = history head, h = [in][history tail]
    std::rotate(h, h + count, h + d);       // h = [history tail][in]
  }
}

void PcmFifoAppend(PcmFifo* fifo, const std::int16_t* samples, int count) {
  if (fifo == nullptr || samples == nullptr || count <= 0) return;
  // With 105000 samples held and 1000 offered, room is 600 and the last 400 are lost.
  int room = kPcmFifoLength - std::clamp(fifo->count, 0, kPcmFifoLength);
  int n = std::min(count, room);
  std::memcpy(fifo->data + fifo->count, samples, static_cast<size_t>(n) * sizeof(std::int16_t));
  fifo->count += n;
}

int PcmFifoRead(PcmFifo* fifo, std::int16_t* out, int count) {
  if (fifo == nullptr || out == nullptr || count < 0 || fifo->count < count) return 0;
  std::memcpy(out, fifo->data, static_cast<size_t>(count) * sizeof(std::int16_t));
  // The ranges overlap when more samples remain than were taken, hence memmove.
  std::memmove(fifo->data, fifo->data + count,
               static_cast<size_t>(fifo->count - count) * sizeof(std::int16_t));
  fifo->count -= count;
  return 1;
}

int PcmFifoReadOrSilence(PcmFifo* fifo, std::int16_t* out, int count) {
  if (PcmFifoRead(fifo, out, count) == 1) return 1;
  if (out != nullptr && count > 0) std::memset(out, 0, static_cast<size_t>(count) * 2);
  return 0;
}

void PcmRingPush(PcmRing* ring, const std::int16_t* samples, int count) {
  if (ring == nullptr || samples == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // `writeIndex` names the last slot written, so it advances before the store: from 0/0 the
    // first sample lands in data[1]. Meeting `readIndex` means full, which leaves equal indices to
    // mean empty.
    int next = (ring->writeIndex + 1) % kPcmFifoLength;
    if (next == ring->readIndex) return;
    ring->writeIndex = next;
    ring->data[next] = samples[i];
  }
}

void PcmFifoDropFirst(PcmIntHistory* history) {
  if (history == nullptr) return;
  // The clamp bounds the move below to the array; an empty history stays at 0.
  int count = std::clamp(history->count, 0, kPcmFifoLength);
  if (count > 1) {
    std::memmove(history->data, history->data + 1,
                 static_cast<size_t>(count - 1) * sizeof(std::int32_t));
  }
  history->count = std::max(count - 1, 0);
}

}  // namespace VELM_AACLIB_SDK
