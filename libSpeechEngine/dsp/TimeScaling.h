#pragma once
// Signal analysis for the jitter buffer's time scaling: the lag at which the signal best matches
// itself with a periodicity score and a level (`PeriodSearch`), and whether a block is silence
// (`IsSilentBlock`, then any lag will do). The jitter buffer compares the score with its own
// threshold and does the overlap-add itself.
//
// Signals are interleaved 16-bit PCM; lags, offsets and lengths count interleaved samples. Lags
// whose correlation would read past the available length are skipped.
// Threads: the jitter buffer's output thread; the previous lag is the only state written.

#include <cstdint>

namespace VELM_AACLIB_SDK {

// The fields of the jitter buffer's time-scaling record that the search reads and writes.
struct JitterScaleRecord {
  std::uint16_t decisionMode = 100;  // below 100 a later lag wins an equal correlation
  std::uint16_t sampleStride = 1;    // 1, 2, 4, 6 at 8, 16, 32, 48 kHz
  std::uint16_t lagStep = 1;         // 1, 1, 2, 3 at 8, 16, 32, 48 kHz
  std::uint16_t channels = 1;
  std::int16_t previousLag = 0;
};

void PeriodSearch(JitterScaleRecord* record, const std::int16_t* signal, int available,
                  int firstLag, int lagSpan, int correlationLength, int templateOffset,
                  float* level, float* score, std::int16_t* bestLag);
// sum x(k) x(k + lag) / max(1, sqrt(sum x(k)^2 sum x(k + lag)^2)) over k = 0, step, ... < length.
float NormalizedCorrelation(const std::int16_t* signal, int lag, int length, int step, float* norm);
// 1 when every tenth of the block (the whole block when it is shorter than 10 samples) has a
// mean square at or below -65 dB full scale.
int IsSilentBlock(const std::int16_t* signal, int count);

}  // namespace VELM_AACLIB_SDK
