#pragma once
// The gain windows of the concealment reverberation engine: per call case k (0 to 8) a dry
// window (table 2k, weighting the delayed signal) and a wet window (table 2k + 1, weighting the
// reverberation), built from the 18 end-point amplitudes w0..w17 of a preset so that a call only
// reads one gain pair per sample.
//
// Segments (Nf = fade x rate, Nr = recovery x rate, both multiplied in 32-bit float and
// truncated): A/A' fade w0->w2, w1->w3 over Nf; B/B' w4->w6, w5->w7 over N; C/C' w6->w8, w7->w9
// over N; D/D' w10->w12, w11->w13 over Nr then 1.0 / 0.0; E/E' w14->w16, w15->w17 over Nr then
// 1.0 / 0.0. A case is a head of Nf entries (the end of the window the previous call ended
// with: X-tail = the last Nf entries of X) and a body from the start of its segment:
//   0 1.0|1.0 0.0|0.0   1 A|B A'|B'   2 Btail|C B'tail|C'   3 Ctail|w8 C'tail|w9   4 w8 w9
//   5 Btail|D B'tail|D'   6 Ctail|E C'tail|E'   7 w8|E w9|E'   8 Dtail|1.0 D'tail|0.0
// A ramp a->b over L entries is a + i x s with s = (b - a) / (L - 1) in float; its last entry
// is b.
//
// Threads: a block belongs to its engine's thread.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kConcealWindowMax = 2048;

struct ConcealmentWindowBlock {
  float tables[18][kConcealWindowMax] = {};
  float values[18] = {};  // w0..w17, linear amplitudes
};

// Fills tables 0..17 (entries 0..N-1) from the block's values. Frame lengths above 2048 or
// below Nf, and lengths giving a ramp of fewer than two entries, are refused (logged, tables
// untouched): false.
bool BuildConcealmentWindows(ConcealmentWindowBlock* block, std::int32_t frameLength,
                             std::int32_t sampleRate, float fadeLength, float recoveryLength);

// Writes the window values of `bank` (0 or 1) for `preset` (0, 1 or 2) into `values`.
void ConcealmentPresetValues(int bank, int preset, float values[18]);

}  // namespace VELM_AACLIB_SDK
