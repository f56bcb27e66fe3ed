/*
 * Conceals lost frames with a small state machine driven by erasureCount. JitterStretchProcess
 * synthesises a frame and raises the count; PlcGoodFrame uses the count to size and scale its
 * cross-fade and then clears it. At a supported rate both finish in PlcSaveSpeech, which appends
 * the frame to the history and hands back a delayed one, so each frame has to pass through one of
 * the two in playing order. The read offset in the pitch buffer persists between calls and lets
 * each piece continue where the last one stopped.
 */
#include "libSpeechEngine/dsp/Plc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VELM_AACLIB_SDK {

namespace {

// The index selects the rate's own history, pitch buffer and save area. -1 must not reach those
// arrays, so callers go through PlcInstall first.
int PlcRateIndex(int rate) {
  switch (rate) {
    case 8000:
      return 0;
    case 16000:
      return 1;
    case 48000:
      return 2;
    default:
      return -1;
  }
}

// Installs the rate's lengths when the rate changed; false for a rate without them.
bool PlcInstall(PlcState* s, int rate) {
  const int index = PlcRateIndex(rate);
  if (index < 0) return false;
  if (s->params.rate == rate) return true;
  // The factor 6 fills the fixed arrays exactly: history 2340, overlap 180, frame 480. A larger
  // factor would need larger constants.
  const int scale = index == 0 ? 1 : index == 1 ? 2 : 6;
  PlcParams& p = s->params;
  p.rate = rate;
  p.pitchMin = 40 * scale;
  p.pitchMax = 120 * scale;
  p.pitchSpan = 80 * scale;
  p.maxOverlap = 30 * scale;
  p.historyLength = 390 * scale;
  p.correlationLength = 160 * scale;
  p.correlationBuffer = 280 * scale;
  // A floor for the energy in the pitch score, which keeps near-silent stretches from scoring high
  // through a tiny divisor.
  p.minCorrelationPower = 250.0f * scale;
  p.overlapIncrement = 32 * scale;
  p.frameSize = 80 * scale;
  // Spreads a gain drop of 0.2 over one frame, 0.0025 per sample at 8 kHz.
  p.attenuationStep = 0.2f / static_cast<float>(p.frameSize);
  return true;
}

std::int16_t PlcClamp(float v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

float* PlcPitchBuffer(PlcState* s) { return s->pitchBuffer[PlcRateIndex(s->params.rate)]; }

// Later lags win on equal coarse scores; the fine pass replaces only on a strictly greater one.
int PlcFindPitch(const PlcState* s, const float* end) {
  // r is the newest correlationLength samples and l starts pitchMax samples earlier, so offset j
  // stands for a lag of pitchMax - j. At 8 kHz j = 0 is a lag of 120 and j = 80 a lag of 40,
  // covering about 67 to 200 Hz.
  const PlcParams& p = s->params;
  const float* r = end - p.correlationLength;
  const float* l = end - p.correlationBuffer;
  // Coarse pass over even lags, every second sample.
  float energy = 0.0f, corr = 0.0f;
  for (int i = 0; i < p.correlationLength; i += 2) {
    energy += l[i] * l[i];
    corr += r[i] * l[i];
  }
  float best = corr / std::sqrt(std::max(energy, p.minCorrelationPower));
  int bestJ = 0;
  for (int j = 2; j <= p.pitchSpan; j += 2) {
    // Slides the energy window instead of summing it again: the sample at j - 2 leaves and the one
    // at j + correlationLength - 2 enters, matching the every-second-sample sum above.
    energy -= l[j - 2] * l[j - 2];
    energy += l[j + p.correlationLength - 2] * l[j + p.correlationLength - 2];
    corr = 0.0f;
    for (int i = 0; i < p.correlationLength; i += 2) corr += r[i] * l[i + j];
    const float score = corr / std::sqrt(std::max(energy, p.minCorrelationPower));
    // A larger j is a shorter lag, so a tie goes to the shorter period.
    if (score >= best) {
      best = score;
      bestJ = j;
    }
  }
  // Fine pass around it with every sample.
  const int from = std::max(bestJ - 1, 0), to = std::min(bestJ + 1, p.pitchSpan);
  float fineBest = 0.0f;
  int fineJ = from;
  for (int j = from; j <= to; ++j) {
    float e = 0.0f, c = 0.0f;
    for (int i = 0; i < p.correlationLength; ++i) {
      e += l[i + j] * l[i + j];
      c += r[i] * l[i + j];
    }
    const float score = c / std::sqrt(std::max(e, p.minCorrelationPower));
    // The first candidate is taken unconditionally, since its score may be negative and would
    // otherwise lose to the initial 0.
    if (j == from || score > fineBest) {
      fineBest = score;
      fineJ = j;
    }
  }
  // Turns the offset back into a period: at 8 kHz j = 30 means 90 samples.
  return p.pitchMax - fineJ;
}

}  // namespace

// The weight of r ends at exactly 1: for n = 4 it runs 0.25, 0.5, 0.75, 1.
void PlcOverlapAddFloat(const float* l, const float* r, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    const float w = static_cast<float>(i + 1) / static_cast<float>(n);
    out[i] = std::clamp(l[i] * (1.0f - w) + r[i] * w, -32768.0f, 32767.0f);
  }
}

void PlcOverlapAdd(const std::int16_t* l, const std::int16_t* r, std::int16_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    const float w = static_cast<float>(i + 1) / static_cast<float>(n);
    out[i] = PlcClamp(static_cast<float>(l[i]) * (1.0f - w) + static_cast<float>(r[i]) * w);
  }
}

// Reads the pitch buffer as a loop. With a period of 50 and a request for 80 samples it copies 50,
// wraps, copies 30 and leaves the offset at 30. The length check also keeps the loop from running
// without progress.
void PlcGetSpeech(PlcState* s, std::int16_t* out, int count) {
  if (s == nullptr || out == nullptr || s->pitchBufferLength <= 0) return;
  const float* start = PlcPitchBuffer(s) + s->pitchBufferStart;
  while (count > 0) {
    const int n = std::min(count, s->pitchBufferLength - s->offset);
    for (int i = 0; i < n; ++i) out[i] = PlcClamp(start[s->offset + i]);
    s->offset += n;
    if (s->offset >= s->pitchBufferLength) s->offset = 0;
    out += n;
    count -= n;
  }
}

// Expects erasureCount to hold the losses before the current frame. With 1 the gain falls from 1
// to 0.8 across the frame; with 5 it falls from 0.2 to 0, which meets the silence that follows.
void PlcScaleSpeech(PlcState* s, std::int16_t* frame) {
  float g = 1.0f - 0.2f * static_cast<float>(s->erasureCount - 1);
  for (int i = 0; i < s->params.frameSize; ++i) {
    frame[i] = PlcClamp(static_cast<float>(frame[i]) * g);
    g -= s->params.attenuationStep;
  }
}

void PlcOverlapAddAtEnd(PlcState* s, std::int16_t* frame, const std::int16_t* concealment, int n) {
  // Here the count includes the last lost frame, so g is the gain at which the concealment ended:
  // 0.6 after three losses. The floor of 0 covers longer gaps.
  const float g = std::max(0.0f, 1.0f - 0.2f * static_cast<float>(s->erasureCount - 1));
  for (int i = 0; i < n; ++i) {
    const float w = static_cast<float>(i + 1) / static_cast<float>(n);
    frame[i] = PlcClamp(static_cast<float>(concealment[i]) * (1.0f - w) * g +
                        static_cast<float>(frame[i]) * w);
  }
}

void PlcSaveSpeech(PlcState* s, std::int16_t* frame, int rate) {
  if (s == nullptr || frame == nullptr || !PlcInstall(s, rate)) return;
  const PlcParams& p = s->params;
  std::int16_t* h = s->history[PlcRateIndex(rate)];
  std::memmove(h, h + p.frameSize,
               static_cast<size_t>(p.historyLength - p.frameSize) * sizeof(std::int16_t));
  std::memcpy(h + p.historyLength - p.frameSize, frame,
              static_cast<size_t>(p.frameSize) * sizeof(std::int16_t));
  // Returns the frame that ends maxOverlap samples before the newest one. The samples held back
  // have not been played yet, which is what allows a following loss to rewrite them. At 8 kHz
  // entries 280 to 359 go out and 360 to 389 wait. The new frame must already be in the history,
  // because it is overwritten here.
  std::memcpy(frame, h + p.historyLength - p.frameSize - p.maxOverlap,
              static_cast<size_t>(p.frameSize) * sizeof(std::int16_t));
}

void PlcGoodFrame(PlcState* s, std::int16_t* frame, int rate) {
  if (s == nullptr || frame == nullptr || !PlcInstall(s, rate)) return;
  const PlcParams& p = s->params;
  if (s->erasureCount != 0) {
    std::int16_t tail[kPlcMaxFrame];
    // Longer gaps get a longer cross-fade, capped at one frame: at 8 kHz an overlap of 20 after
    // three losses gives 20 + 64 = 84, cut to 80.
    const int n = std::min(p.frameSize, s->overlap + (s->erasureCount - 1) * p.overlapIncrement);
    PlcGetSpeech(s, tail, n);
    PlcOverlapAddAtEnd(s, frame, tail, n);
    s->erasureCount = 0;
  }
  PlcSaveSpeech(s, frame, rate);
}

void JitterStretchProcess(PlcState* s, std::int16_t* out, int rate) {
  if (s == nullptr || out == nullptr) return;
  if (!PlcInstall(s, rate)) {
    if (rate > 0 && rate <= 96000) std::memset(out, 0, static_cast<size_t>(rate / 100) * 2);
    return;
  }
  const PlcParams& p = s->params;
  const int index = PlcRateIndex(rate);
  float* pb = s->pitchBuffer[index];
  float* save = s->save[index];
  const int c = s->erasureCount;
  if (c == 0) {
    // The float copy is taken only at the first loss; later losses keep working on it although the
    // history moves on.
    for (int i = 0; i < p.historyLength; ++i) pb[i] = s->history[index][i];
    s->pitchBufferEnd = p.historyLength;
    s->pitch = PlcFindPitch(s, pb + s->pitchBufferEnd);
    // A quarter of the period, at most 30 samples at 8 kHz, so it never exceeds the held-back
    // maxOverlap.
    s->overlap = s->pitch >> 2;
    // Keeps the original tail, because the blend below overwrites it and the second and third loss
    // blend from it again.
    std::memcpy(save, pb + s->pitchBufferEnd - s->overlap,
                static_cast<size_t>(s->overlap) * sizeof(float));
    s->offset = 0;
    s->pitchBufferLength = s->pitch;
    s->pitchBufferStart = s->pitchBufferEnd - s->pitchBufferLength;
    // Fades the end of the buffer into the samples just before the loop start, so the wrap from
    // end to start continues without a step.
    PlcOverlapAddFloat(save, pb + s->pitchBufferStart - s->overlap,
                       pb + s->pitchBufferEnd - s->overlap, s->overlap);
    // Puts the blended tail into the held-back part of the history, so the played signal already
    // leads into the repetition.
    for (int i = 0; i < s->overlap; ++i) {
      s->history[index][p.historyLength - s->overlap + i] =
          PlcClamp(pb[s->pitchBufferEnd - s->overlap + i]);
    }
    PlcGetSpeech(s, out, p.frameSize);
  } else if (c == 1 || c == 2) {
    std::int16_t tail[kPlcMaxOverlap];
    // The tail continues the old, shorter loop for the cross-fade below. The offset is then
    // restored, because the frame itself covers the same time span from the longer loop.
    const int savedOffset = s->offset;
    PlcGetSpeech(s, tail, s->overlap);
    s->offset = savedOffset;
    while (s->offset > s->pitch) s->offset -= s->pitch;
    // The loop grows to two and then three periods. Three periods of 120 plus an overlap of 30 is
    // 390, exactly the 8-kHz history, so the read before the loop start stays inside the buffer.
    s->pitchBufferLength += s->pitch;
    s->pitchBufferStart = s->pitchBufferEnd - s->pitchBufferLength;
    PlcOverlapAddFloat(save, pb + s->pitchBufferStart - s->overlap,
                       pb + s->pitchBufferEnd - s->overlap, s->overlap);
    PlcGetSpeech(s, out, p.frameSize);
    // Hides the change of loop length at the start of the frame. It precedes the scaling so that
    // both signals get the same fade.
    PlcOverlapAdd(tail, out, out, s->overlap);
    PlcScaleSpeech(s, out);
  } else if (c <= 5) {
    PlcGetSpeech(s, out, p.frameSize);
    PlcScaleSpeech(s, out);
  } else {
    std::memset(out, 0, static_cast<size_t>(p.frameSize) * sizeof(std::int16_t));
  }
  // Raised only after PlcScaleSpeech, which relies on the earlier count.
  s->erasureCount = c + 1;
  PlcSaveSpeech(s, out, rate);
}

}  // namespace VELM_AACLIB_SDK
