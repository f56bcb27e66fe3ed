/*
 * Runs 16-bit audio through a feedback delay line, in pieces of at most kEchoMaxBlock samples per
 * channel. EchoInit derives the delay and LFO settings from the owner's fields and decides whether
 * the line fits, so it has to run before EchoProcess and again after those fields change. For each
 * piece EchoProcess fills a delay table if the depth is not 0, then hands each channel to the
 * plain or modulated block function. Those read delayed input and delayed line output from the
 * channel's histories and push the piece onto them at the end.
 */
#include "libSpeechEngine/dsp/EchoUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/PcmBuffers.h"
#include "libSpeechEngine/dsp/BandFilter.h"

namespace VELM_AACLIB_SDK {

namespace {

// Moves a right-aligned history on by `count` new values.
template <class T, class U>
void EchoPushHistory(T* history, const U* block, int count) {
  // A block at least as long as the history replaces it whole, with the block's newest
  // kEchoHistory values.
  if (count >= kEchoHistory) {
    for (int i = 0; i < kEchoHistory; ++i) history[i] = static_cast<T>(block[count - kEchoHistory + i]);
    return;
  }
  std::memmove(history, history + count, sizeof(T) * static_cast<std::size_t>(kEchoHistory - count));
  for (int i = 0; i < count; ++i) history[kEchoHistory - count + i] = static_cast<T>(block[i]);
}

// One channel (count <= kEchoMaxBlock) through the plain or the modulated line.
void EchoChannel(EchoUnit* e, int c, const std::int16_t* x, int count, const std::int32_t* table,
                 std::int16_t* out) {
  if (table == nullptr) {
    EchoPlainBlock(out, x, count, e->outHistory[c], e->inHistory[c], e->delaySamples, e->wet,
                   e->feedback);
  } else {
    // The same expression as in EchoInit, so the clamp in EchoModulatedBlock uses the length that
    // was checked against the history.
    const int h = static_cast<int>(static_cast<float>(e->delaySamples) + e->lfo.amplitude);
    EchoModulatedBlock(out, x, count, e->outHistory[c], e->inHistory[c], table, h, e->wet,
                       e->feedback, e->dry);
  }
}

}  // namespace

void EchoInit(EchoUnit* e) {
  if (e == nullptr) return;
  // The delay is truncated to whole samples: 250 ms at 48000 Hz gives 12000.
  e->delaySamples = static_cast<std::int32_t>(static_cast<float>(e->rate) * e->delayMs / 1000.0f);
  e->lfo.mode = 8;
  e->lfo.sampleRate = e->rate > 0 ? e->rate : 1;
  e->lfo.toneHz = e->lfoHz;
  e->lfo.startOrDuration = 0.0f;
  e->lfo.levelDb = -33.957691f;
  GainCurveSetMode(&e->lfo);
  // Assigned after GainCurveSetMode, so that the depth in samples is the amplitude that stands,
  // whatever that call leaves there.
  e->lfo.amplitude = static_cast<float>(e->rate) * e->depthMs / 1000.0f;
  const int h = static_cast<int>(static_cast<float>(e->delaySamples) + e->lfo.amplitude);
  e->passThrough = 0;
  // The history leaves room for h up to 14496 - 1056 = 13440 samples, which is 280 ms at 48000 Hz.
  // An amplitude below the delay keeps the swinging delay from going negative.
  if (e->delaySamples < 1 || h + kEchoMaxBlock > kEchoHistory || e->lfo.amplitude < 0.0f ||
      e->lfo.amplitude >= static_cast<float>(e->delaySamples)) {
    e->passThrough = 1;
    VELM_LOG(2, "[VoiceChange] echo line of %d samples (delay %d) does not fit, effect bypassed\n",
             h, e->delaySamples);
  }
}

void EchoProcess(EchoUnit* e, const std::int16_t* in, int n, std::int16_t* out) {
  if (e == nullptr || in == nullptr || out == nullptr || n <= 0) return;
  if (e->passThrough != 0 || (e->channels != 1 && e->channels != 2)) {
    if (out != in) std::memmove(out, in, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    return;
  }
  const bool modulated = e->depthMs != 0.0f;
  std::int32_t table[kEchoMaxBlock];
  if (e->channels == 1) {
    for (int at = 0; at < n; at += kEchoMaxBlock) {
      const int count = std::min(kEchoMaxBlock, n - at);
      std::int16_t block[kEchoMaxBlock];
      // The block functions write out before they push in onto the history. Without this copy, a
      // call with out equal to in would store processed samples as input.
      std::memcpy(block, in + at, sizeof(std::int16_t) * static_cast<std::size_t>(count));
      if (modulated) LfoDelayTable(static_cast<float>(e->delaySamples), &e->lfo, table, count);
      EchoChannel(e, 0, block, count, modulated ? table : nullptr, out + at);
    }
    return;
  }
  const int frames = n / 2;
  for (int at = 0; at < frames; at += kEchoMaxBlock) {
    const int count = std::min(kEchoMaxBlock, frames - at);
    std::int16_t left[kEchoMaxBlock], right[kEchoMaxBlock];
    PcmSplitChannels(0, 1, 2 * count, in + 2 * at, nullptr, left, right);
    // Filled once per piece and used for both channels; a second call for the right channel would
    // advance the phase twice and pull the channels apart.
    if (modulated) LfoDelayTable(static_cast<float>(e->delaySamples), &e->lfo, table, count);
    std::int16_t outLeft[kEchoMaxBlock], outRight[kEchoMaxBlock];
    EchoChannel(e, 0, left, count, modulated ? table : nullptr, outLeft);
    EchoChannel(e, 1, right, count, modulated ? table : nullptr, outRight);
    PcmSplitChannels(1, 0, count, outLeft, outRight, out + 2 * at, nullptr);
  }
}

void LfoDelayTable(float base, ModeEffectState* lfo, std::int32_t* table, int count) {
  if (lfo == nullptr || table == nullptr) return;
  if (lfo->toneStarted == 0) {
    lfo->phase = lfo->startOrDuration;
    lfo->toneStarted = 1;
  }
  for (int i = 0; i < count; ++i) {
    // The phase moves before it is used, so the first entry is already one step past the stored
    // phase.
    lfo->phase += lfo->phaseStep;
    table[i] = static_cast<std::int32_t>(std::sin(static_cast<double>(lfo->phase)) *
                                             static_cast<double>(lfo->amplitude) +
                                         static_cast<double>(base));
  }
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  // Whole turns are removed in double: a phase of 7.0 gives q = 1.114, t = 1 and a wrapped phase
  // of about 0.717.
  const double q = static_cast<double>(lfo->phase) / kTwoPi;
  const auto t = static_cast<std::int16_t>(static_cast<std::int32_t>(q));
  float wrapped = static_cast<float>((q - t) * kTwoPi);
  // Rounding to float can land exactly on 2 pi (or below 0 for a negative start): fold it back.
  if (wrapped >= static_cast<float>(kTwoPi) || wrapped < 0.0f) {
    wrapped = static_cast<float>(std::fmod(std::fmod(static_cast<double>(wrapped), kTwoPi) + kTwoPi, kTwoPi));
    if (wrapped >= static_cast<float>(kTwoPi)) wrapped = 0.0f;
  }
  lfo->phase = wrapped;
}

void EchoPlainBlock(std::int16_t* out, const std::int16_t* in, int count, float* outHistory,
                    std::int16_t* inHistory, int d, float wet, float feedback) {
  d = std::clamp(d, 1, kEchoHistory);
  float y[kEchoMaxBlock];
  count = std::min(count, kEchoMaxBlock);
  for (int n = 0; n < count; ++n) {
    // A negative k falls before this block and indexes back from the history's end: with d = 100
    // and n = 30, k is -70 and entry 14426 is read. Because d is at least 1, y[k] has been
    // computed by the time it is needed.
    const int k = n - d;
    const float xd = k >= 0 ? in[k] : inHistory[kEchoHistory + k];
    const float yd = k >= 0 ? y[k] : outHistory[kEchoHistory + k];
    y[n] = xd + feedback * yd;
  }
  for (int n = 0; n < count; ++n) out[n] = PcmSaturate16(static_cast<float>(in[n]) + wet * y[n]);
  EchoPushHistory(inHistory, in, count);
  EchoPushHistory(outHistory, y, count);
}

void EchoModulatedBlock(std::int16_t* out, const std::int16_t* in, int count, float* outHistory,
                        std::int16_t* inHistory, const std::int32_t* table, int h, float wet,
                        float feedback, float dry) {
  h = std::clamp(h, 1, kEchoHistory);
  float y[kEchoMaxBlock];
  count = std::min(count, kEchoMaxBlock);
  for (int n = 0; n < count; ++n) {
    // Truncation in the table can yield a delay of 0, which would read y[n] before it is set; the
    // lower clamp prevents that, and the upper one keeps the index inside the history.
    const int k = n - std::clamp(table[n], 1, h);
    const float xd = k >= 0 ? in[k] : inHistory[kEchoHistory + k];
    const float yd = k >= 0 ? y[k] : outHistory[kEchoHistory + k];
    y[n] = xd + feedback * yd;
  }
  for (int n = 0; n < count; ++n) {
    out[n] = PcmSaturate16(dry * static_cast<float>(in[n]) + wet * y[n]);
  }
  EchoPushHistory(inHistory, in, count);
  EchoPushHistory(outHistory, y, count);
}

}  // namespace VELM_AACLIB_SDK
