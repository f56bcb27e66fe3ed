/*
 * Runs each frame through a level gate, then an adaptive canceller, then a decision on whether its
 * residual may be heard. A frame stopped at the gate returns before the filters, the delay line
 * and the weights are touched, so they resume later from their old contents. The input meter runs
 * on every accepted frame, the output meter only on adapted ones. PrepDspInit has to come first,
 * as it sets up the filters and meters used here.
 */
#include "libSpeechEngine/dsp/PrepDsp.h"

#include <algorithm>
#include <cstring>

namespace VELM_AACLIB_SDK {

namespace {

// 21-tap linear-phase band-pass around 1 to 4 kHz at 16 kHz (Hamming-windowed), the first
// stage's table; the second stage is a pure delay of the same 10 samples, so both stay aligned.
constexpr float kPrepBand[21] = {-0.0018f, -0.0051f, 0.0000f, 0.0186f, 0.0226f, -0.0244f, -0.0832f,
                                 -0.0508f, 0.1011f,  0.2372f, 0.2200f, 0.2372f, 0.1011f,  -0.0508f,
                                 -0.0832f, -0.0244f, 0.0226f, 0.0186f, 0.0000f, -0.0051f, -0.0018f};
// A single 1 at index 10 delays the signal by ten samples, the centre of the symmetric band-pass
// table.
constexpr float kPrepDelay[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr float kPrepFirDen[21] = {1};

// Returns -150 for an empty block, the same floor the smoothed level starts from.
float PrepMean(const float* v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return n > 0 ? static_cast<float>(s / n) : -150.0f;
}

}  // namespace

// Derives everything from the stored duration, rate and channels, and ignores its float argument.
// Calling it again discards the learned weights and all counters.
void PrepDspInit(PrepDspState* s, float) {
  if (s == nullptr) return;
  const int half = s->durationMs / 2;
  s->delay = PcmDelayLine{};
  // For 20 ms and one channel this is 10, the same delay as the two filter tables have.
  s->delay.length = std::min(s->channels * half, kPcmDelayCapacity);
  const int length = std::min(s->durationMs, 20);
  BandFilterSetup(&s->reference, kPrepBand, kPrepFirDen, length, -1);
  BandFilterSetup(&s->input, kPrepDelay, kPrepFirDen, length, -1);
  for (LevelMeter* m : {&s->inMeter, &s->outMeter}) {
    *m = LevelMeter{};
    m->sampleRate = s->sampleRate;
    m->channels = s->channels;
    m->fallTimeMs = 300.0f;
    LevelMeterInit(m);
  }
  s->w1 = s->w2 = 0.0f;
  s->p1 = s->p2 = 0.0;
  s->smoothedLevel = -150.0f;
  s->runCounter = s->reductionCounter = s->holdCounter = 0;
}

void PrepDspProcess(PrepDspState* s, const std::int16_t* reference, const std::int16_t* input,
                    int count, std::int16_t* out) {
  if (s == nullptr || reference == nullptr || input == nullptr || out == nullptr || count <= 0) {
    return;
  }
  // Bounds the stack arrays; samples beyond kPrepDspMaxFrame are neither read nor written.
  count = std::min(count, kPrepDspMaxFrame);
  auto passThrough = [&] {
    if (out != input) std::memcpy(out, input, static_cast<std::size_t>(count) * 2);
  };
  float levels[kPrepDspMaxFrame];
  LevelMeterPeakDb(&s->inMeter, input, count, levels);
  const float meanIn = PrepMean(levels, count);
  // Rises at once but falls by at most 8 dB per frame: after -5 dB, a frame at -40 gives -13.
  s->smoothedLevel = std::max(meanIn, s->smoothedLevel - 8.0f);
  int run = s->runCounter;
  if (s->smoothedLevel > -10.0f) {
    run += 3;
  } else if (run == 0) {
    passThrough();
    return;
  } else {
    run -= 1;
  }
  if (run <= 50) {
    s->runCounter = run;
    passThrough();
    return;
  }
  // Capping at 50 keeps the gate on its edge: the next loud frame reaches 53 and is processed, the
  // next quiet one drops to 49 and passes through.
  s->runCounter = 50;

  std::int16_t r1[kPrepDspMaxFrame], r2[kPrepDspMaxFrame], x[kPrepDspMaxFrame];
  BandFilterProcess(&s->reference, reference, count, r1);
  PcmPrependHistory(&s->delay, reference, count, r2);
  BandFilterProcess(&s->input, input, count, x);
  float e[kPrepDspMaxFrame];
  std::int16_t e16[kPrepDspMaxFrame];
  for (int i = 0; i < count; ++i) {
    const float a = r1[i], b = r2[i];
    // The residual uses the weights from before this sample's update, so the prediction does not
    // depend on the sample it is judged by.
    const float err = static_cast<float>(x[i]) - (s->w1 * a + s->w2 * b);
    // Smoothed powers normalise the step, so adaptation speed does not depend on the reference
    // level. They are updated before the division, and a power still at zero skips its weight.
    s->p1 = 0.99 * s->p1 + 0.01 * static_cast<double>(a) * a;
    s->p2 = 0.99 * s->p2 + 0.01 * static_cast<double>(b) * b;
    if (s->p1 > 0) s->w1 += static_cast<float>(0.03 / s->p1) * err * a;
    if (s->p2 > 0) s->w2 += static_cast<float>(0.03 / s->p2) * err * b;
    e[i] = err;
    // A 16-bit copy for the meter only; the output is taken from the float residual.
    e16[i] = static_cast<std::int16_t>(std::clamp(static_cast<int>(err), -32768, 32767));
  }
  LevelMeterPeakDb(&s->outMeter, e16, count, levels);
  const float meanOut = PrepMean(levels, count);
  const float diff = meanOut - meanIn;
  bool useProcessed = false;
  // A loud frame reduced by less than 20 dB breaks the streak. Otherwise six frames at 30 dB or
  // more reach 24 and start the hold, while weaker ones need 21.
  if (meanIn > -10.0f && diff > -20.0f) {
    s->reductionCounter = 0;
  } else {
    s->reductionCounter += diff <= -30.0f ? 4 : 1;
    if (s->reductionCounter > 20) {
      s->holdCounter = 50;
      useProcessed = true;
    }
  }
  if (!useProcessed) {
    if (s->holdCounter <= 0) {
      passThrough();
      return;
    }
    const int old = s->holdCounter;
    s->holdCounter -= 1;
    if (old == 1) {
      passThrough();
      return;
    }
    // Weak reduction drains the hold twice as fast, so 50 then lasts 25 frames.
    if (diff > -30.0f) s->holdCounter -= 1;
  }
  // `out` may be the input buffer, because the input has been fully read by now.
  for (int i = 0; i < count; ++i) {
    const float v = e[i];
    out[i] = v < -32768.0f ? -32768 : (v > 32767.0f ? 32767 : static_cast<std::int16_t>(v));
  }
}

}  // namespace VELM_AACLIB_SDK
