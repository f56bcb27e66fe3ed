/*
 * Delays, feeds back and mixes 16-bit samples to add reverberation. ReverbInit turns the times and
 * rate into delays in samples and feedback gains, and has to run after the owner sets or changes
 * them. Both process calls lead to ReverbRun, which splits the input into channels and blocks of
 * bounded size. ReverbChannel then sends each block through the combs, their sum through the two
 * all-pass sections, and mixes the result with the dry input. The filters keep their tails in the
 * per-channel histories, so blocks must arrive in stream order.
 */
#include "libSpeechEngine/dsp/Reverberator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kReverbCombMs[4] = {30, 35, 40, 45};
// History lengths at 48000 Hz, the longest the arrays hold: 45 ms x 48 samples per ms = 2160.
constexpr int kReverbCombRoom[4] = {1440, 1680, 1920, 2160};
constexpr int kReverbAllpassRoom = 240;

// Keeps the last `keep` values of [history (keep), block (count)] as the new history.
template <class T>
void ReverbShiftHistory(T* history, int keep, const T* block, int count) {
  if (keep <= 0) return;
  // A long block replaces the history outright. A short one slides it first: with keep 5 and count
  // 2, entries 2 to 4 move to the front and the block fills 3 and 4. The ranges can overlap, hence
  // memmove.
  if (count >= keep) {
    std::memcpy(history, block + count - keep, sizeof(T) * static_cast<size_t>(keep));
  } else {
    std::memmove(history, history + count, sizeof(T) * static_cast<size_t>(keep - count));
    std::memcpy(history + keep - count, block, sizeof(T) * static_cast<size_t>(count));
  }
}

// count must not exceed kReverbMaxBlock, the size of the stack buffers. Null gain arrays select
// the fixed rev->dry and rev->wet.
void ReverbChannel(Reverberator* rev, ReverbChannelHistory& h, const std::int16_t* x, int count,
                   std::int16_t* out, int stride, const float* dryGains, const float* wetGains) {
  float comb[kReverbMaxBlock];
  float sum[kReverbMaxBlock] = {};
  for (int k = 0; k < 4; ++k) {
    int d = static_cast<int>(rev->combDelay[k] + 1.0f);
    // The filters take the delay plus one. 30 ms at 48000 Hz gives d = 1441 and a history of 1440,
    // exactly the room, so the clamp keeps every index inside the arrays.
    d = std::clamp(d, 1, kReverbCombRoom[k] + 1);
    // Form 1 delays the input as well as the feedback. Otherwise dx = 1 uses the current sample
    // and leaves combIn untouched.
    CombFilterBlock(rev->combGain[k], comb, x, count, h.combOut[k], h.combIn[k],
                    rev->combForm == 1 ? d : 1, d);
    for (int n = 0; n < count; ++n) sum[n] += comb[n];
  }
  float ap1[kReverbMaxBlock];
  float ap2[kReverbMaxBlock];
  const int d1 = std::clamp(static_cast<int>(rev->allpassDelay1 + 1.0f), 1, kReverbAllpassRoom + 1);
  const int d2 = std::clamp(static_cast<int>(rev->allpassDelay2 + 1.0f), 1, kReverbAllpassRoom + 1);
  AllpassBlock(rev->allpassGain1, ap1, sum, count, h.allpassOut[0], h.allpassIn[0], d1, d1);
  AllpassBlock(rev->allpassGain2, ap2, ap1, count, h.allpassOut[1], h.allpassIn[1], d2, d2);
  for (int n = 0; n < count; ++n) {
    const float dry = dryGains != nullptr ? dryGains[n] : rev->dry;
    const float wet = wetGains != nullptr ? wetGains[n] : rev->wet;
    const float v = static_cast<float>(x[n]) * dry + ap2[n] * wet;
    // Limits are tested before the cast, because converting an out-of-range float to int16 is
    // undefined.
    out[static_cast<size_t>(n) * stride] =
        v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : static_cast<std::int16_t>(v));
  }
}

void ReverbRun(Reverberator* rev, const std::int16_t* in, int n, std::int16_t* out,
               const float* dryGains, const float* wetGains) {
  if (rev == nullptr || in == nullptr || out == nullptr || n <= 0) return;
  if (rev->channels == 1) {
    // A call of 2500 mono samples runs as 1056, 1056 and 388. The histories join the pieces, so
    // the split does not change the result.
    for (int at = 0; at < n; at += kReverbMaxBlock) {
      const int count = std::min(kReverbMaxBlock, n - at);
      std::int16_t block[kReverbMaxBlock];
      std::memcpy(block, in + at, sizeof(std::int16_t) * static_cast<size_t>(count));
      ReverbChannel(rev, rev->history[0], block, count, out + at, 1,
                    dryGains != nullptr ? dryGains + at : nullptr,
                    wetGains != nullptr ? wetGains + at : nullptr);
    }
  } else if (rev->channels == 2) {
    const int frames = n / 2;
    for (int at = 0; at < frames; at += kReverbMaxBlock) {
      const int count = std::min(kReverbMaxBlock, frames - at);
      std::int16_t left[kReverbMaxBlock];
      std::int16_t right[kReverbMaxBlock];
      for (int i = 0; i < count; ++i) {
        left[i] = in[2 * (at + i)];
        right[i] = in[2 * (at + i) + 1];
      }
      // Gains hold one value per frame and serve both channels, so they advance by at while the
      // interleaved output advances by 2 * at.
      const float* dg = dryGains != nullptr ? dryGains + at : nullptr;
      const float* wg = wetGains != nullptr ? wetGains + at : nullptr;
      ReverbChannel(rev, rev->history[0], left, count, out + 2 * at, 2, dg, wg);
      ReverbChannel(rev, rev->history[1], right, count, out + 2 * at + 1, 2, dg, wg);
    }
  } else if (out != in) {
    // A layout the histories do not serve passes unchanged rather than leaving stale output.
    std::memmove(out, in, sizeof(std::int16_t) * static_cast<size_t>(n));
  }
}

}  // namespace

void ReverbInit(Reverberator* rev) {
  if (rev == nullptr) return;
  // A zero or negative time counts as 1 ms, which keeps the division below defined.
  const double t = rev->reverbTimeMs > 0 ? rev->reverbTimeMs : 1;
  for (int k = 0; k < 4; ++k) {
    rev->combDelay[k] =
        static_cast<float>(static_cast<double>(rev->rate * kReverbCombMs[k]) / 1000.0);
    // The gain makes each comb fall by 60 dB in t ms. With t = 1000, the 30 ms comb gets 10^-0.09,
    // about 0.81, and the 45 ms comb about 0.73.
    rev->combGain[k] = static_cast<float>(std::pow(10.0, -3.0 * kReverbCombMs[k] / t));
  }
  rev->allpassDelay1 = rev->allpassMs1 * static_cast<float>(rev->rate) / 1000.0f;
  rev->allpassDelay2 = static_cast<float>(rev->rate) * rev->allpassMs2 / 1000.0f;
  rev->allpassGain1 = 0.7f;
  rev->allpassGain2 = 0.7f;
}

void ReverbProcess(Reverberator* rev, const std::int16_t* in, int n, std::int16_t* out) {
  ReverbRun(rev, in, n, out, nullptr, nullptr);
}

void ReverbProcessRamped(Reverberator* rev, const std::int16_t* in, int n, std::int16_t* out,
                         const float* dryGains, const float* wetGains) {
  ReverbRun(rev, in, n, out, dryGains, wetGains);
}

void CombFilterBlock(float g, float* out, const std::int16_t* in, int count, float* outHistory,
                     std::int16_t* inHistory, int dx, int dy) {
  const int hx = dx - 1;
  const int hy = dy - 1;
  for (int n = 0; n < count; ++n) {
    const int xi = n - hx;
    // For a negative xi the index hx + xi equals n, so the history is read from its oldest entry.
    // With hx = 3, samples 0 to 2 come from the history and sample 3 reads in[0].
    const float x = xi >= 0 ? in[xi] : inHistory[hx + xi];
    const int yi = n - hy;
    // With no delay, out[n] is not written yet, so the feedback is dropped.
    const float y = hy == 0 ? 0.0f : (yi >= 0 ? out[yi] : outHistory[hy + yi]);
    out[n] = x + g * y;
  }
  // Histories move only after the loop, which still reads the previous block's values from them.
  ReverbShiftHistory(inHistory, hx, in, count);
  ReverbShiftHistory(outHistory, hy, out, count);
}

// out and in must be separate arrays, since delayed inputs are read after earlier outputs are
// written. With g = 0.7, a unit impulse gives 0.7 at once, 1 - 0.49 = 0.51 after one delay and
// -0.357 after two.
void AllpassBlock(float g, float* out, const float* in, int count, float* outHistory,
                  float* inHistory, int dx, int dy) {
  const int hx = dx - 1;
  const int hy = dy - 1;
  for (int n = 0; n < count; ++n) {
    const int xi = n - hx;
    const float xd = xi >= 0 ? in[xi] : inHistory[hx + xi];
    const int yi = n - hy;
    const float yd = hy == 0 ? 0.0f : (yi >= 0 ? out[yi] : outHistory[hy + yi]);
    out[n] = g * in[n] + xd - g * yd;
  }
  ReverbShiftHistory(inHistory, hx, in, count);
  ReverbShiftHistory(outHistory, hy, out, count);
}

}  // namespace VELM_AACLIB_SDK
