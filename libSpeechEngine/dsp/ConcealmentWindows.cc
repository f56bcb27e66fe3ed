/*
 * Turns 18 end-point amplitudes into the dry and wet gain tables. ConcealmentPresetValues copies
 * one of three constant sets to the caller's array, and BuildConcealmentWindows reads the set held
 * in the block's values, so these have to be written there before the build. The build makes one
 * ConcealSegment per fade, then walks a list of head and body pairs and evaluates them entry by
 * entry. A change of values, rate or frame length shows in the tables after another build.
 */
#include "libSpeechEngine/dsp/ConcealmentWindows.h"

#include <algorithm>

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

namespace {

// The stored amplitudes of the preset levels (10^(dB / 20) as 32-bit floats).
constexpr float kDbM91 = 2.81838165e-05f;
constexpr float kDbM90 = 3.16227779e-05f;
constexpr float kDbM80 = 9.99999975e-05f;
constexpr float kDbM75 = 1.77827940e-04f;
constexpr float kDbM72 = 2.51188700e-04f;
constexpr float kDbM51 = 2.81838328e-03f;
constexpr float kDbM32 = 2.51188632e-02f;
constexpr float kDbM8 = 0.398107171f;
constexpr float kDbM5 = 0.562341332f;
constexpr float kDbM3p5 = 0.668343902f;
constexpr float kDbM1p8 = 0.812830508f;
constexpr float kDbM1 = 0.891250908f;
constexpr float kDb0 = 1.0f;
constexpr float kDbP2 = 1.25892544f;
constexpr float kDbP6 = 1.99526238f;

// The odd entries belong to the wet windows, and here w7, w9, w11 and w15 lie above 1.0, so this
// bank can amplify the reverberation.
constexpr float kConcealBank0[18] = {kDbM1,  kDbM75, kDbM80, kDbM8, kDbM91, kDbM8,
                                     kDbM91, kDbP2,  kDbM91, kDbP6, kDbM80, kDbP2,
                                     kDb0,   kDbM91, kDbM72, kDbP6, kDb0,   kDbM91};
constexpr float kConcealBank1Preset0[18] = {kDb0,   kDbM90,  kDbM90, kDbM8, kDbM91, kDbM8,
                                            kDbM91, kDbM3p5, kDbM91, kDb0,  kDbM72, kDbM3p5,
                                            kDb0,   kDbM91,  kDbM32, kDb0,  kDb0,   kDbM51};
// Differs from the preset 0 set in w7, w9, w11 and w15, which are lower here.
constexpr float kConcealBank1Preset12[18] = {kDb0,   kDbM90, kDbM90, kDbM8,   kDbM91, kDbM8,
                                             kDbM91, kDbM5,  kDbM91, kDbM1p8, kDbM72, kDbM5,
                                             kDb0,   kDbM91, kDbM32, kDbM1p8, kDb0,   kDbM51};

// A segment: a ramp over `ramp` entries, then `after` up to `total` entries.
struct ConcealSegment {
  float a, b;
  int ramp;
  float after;
  float step;
  // The step divides by rampLength - 1, so a ramp needs at least two entries; the build refuses
  // shorter ones before it constructs a segment.
  ConcealSegment(float from, float to, int rampLength, float hold)
      : a(from),
        b(to),
        ramp(rampLength),
        after(hold),
        step((to - from) / static_cast<float>(rampLength - 1)) {}
  float At(int i) const {
    if (i >= ramp) return after;
    // The end point is returned as stored, because a + i * step can miss it by a rounding error.
    if (i == ramp - 1) return b;
    return a + static_cast<float>(i) * step;
  }
};

}  // namespace

bool BuildConcealmentWindows(ConcealmentWindowBlock* block, std::int32_t n, std::int32_t rate,
                             float fadeLength, float recoveryLength) {
  if (block == nullptr) return false;
  // Multiplied in 32-bit float: at 48000 Hz 0.005f x 48000 rounds to 240 (in double, 239).
  const float fadeProduct = fadeLength * static_cast<float>(rate);
  const float recoveryProduct = recoveryLength * static_cast<float>(rate);
  const int nf = static_cast<int>(fadeProduct);
  const int nr = static_cast<int>(recoveryProduct);
  if (n > kConcealWindowMax || n < nf || nf < 2 || nr < 2 || n < 2) {
    VELM_LOG(VELM_LOG_INFO, "BuildConcealmentWindows: refused N %d, Nf %d, Nr %d\n", n, nf, nr);
    return false;
  }
  const float* w = block->values;
  const ConcealSegment a(w[0], w[2], nf, w[2]), a2(w[1], w[3], nf, w[3]);
  const ConcealSegment b(w[4], w[6], n, w[6]), b2(w[5], w[7], n, w[7]);
  const ConcealSegment c(w[6], w[8], n, w[8]), c2(w[7], w[9], n, w[9]);
  const ConcealSegment d(w[10], w[12], nr, 1.0f), d2(w[11], w[13], nr, 0.0f);
  const ConcealSegment e(w[14], w[16], nr, 1.0f), e2(w[15], w[17], nr, 0.0f);
  // Constant gains go through the same type: equal ends give a step of 0, and a ramp of 2 keeps
  // the divisor at 1.
  const ConcealSegment one(1.0f, 1.0f, 2, 1.0f), zero(0.0f, 0.0f, 2, 0.0f);
  const ConcealSegment w8(w[8], w[8], 2, w[8]), w9(w[9], w[9], 2, w[9]);
  struct Half {
    const ConcealSegment* head;
    bool tail;  // the head is the segment's last Nf entries
    const ConcealSegment* body;
  };
  // Row order is table order, dry then wet for each case. Head and body join across calls: with n
  // = 480 and nf = 240, case 1 ends on entries 0 to 239 of b, and case 2 opens with its entries
  // 240 to 479.
  const Half halves[18] = {
      {&one, false, &one}, {&zero, false, &zero},  // 0
      {&a, false, &b},     {&a2, false, &b2},      // 1
      {&b, true, &c},      {&b2, true, &c2},       // 2
      {&c, true, &w8},     {&c2, true, &w9},       // 3
      {&w8, false, &w8},   {&w9, false, &w9},      // 4
      {&b, true, &d},      {&b2, true, &d2},       // 5
      {&c, true, &e},      {&c2, true, &e2},       // 6
      {&w8, false, &e},    {&w9, false, &e2},      // 7
      {&d, true, &one},    {&d2, true, &zero},     // 8
  };
  for (int t = 0; t < 18; ++t) {
    const Half& h = halves[t];
    float* table = block->tables[t];
    for (int i = 0; i < nf; ++i) table[i] = h.head->At(h.tail ? n - nf + i : i);
    for (int i = nf; i < n; ++i) table[i] = h.body->At(i - nf);
  }
  return true;
}

void ConcealmentPresetValues(int bank, int preset, float values[18]) {
  // A bank other than 0 is taken as bank 1, and a preset other than 0 selects the shared set; bank
  // 0 ignores the preset.
  const float* source =
      bank == 0 ? kConcealBank0 : (preset == 0 ? kConcealBank1Preset0 : kConcealBank1Preset12);
  std::copy(source, source + 18, values);
}

}  // namespace VELM_AACLIB_SDK
