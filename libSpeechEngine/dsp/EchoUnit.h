#pragma once
// The voice changer's delay-line effect on 16-bit PCM, mono or interleaved stereo: a feedback
// echo when the modulation depth is 0, otherwise a delay line whose length swings with a sine
// LFO (vibrato, flanger, plain delayed repeats with a 0-Hz LFO). The two channels keep their
// own delay lines and share one LFO, so identical channels stay identical.
//
//   plain:      y[n] = x[n - D] + feedback y[n - D];  out = x + wet y
//   modulated:  y[n] = x[n - d(n)] + feedback y[n - d(n)];  out = dry x + wet y,
//               d(n) = (int)(sin(phase n) amplitude + D), amplitude = depth in samples
// Output saturates to 16 bits, else truncates toward zero.
//
// The histories hold kEchoHistory samples per channel: the line length H (D, or D plus the
// depth) plus the block must fit. An EchoInit whose H does not fit with a full block of
// kEchoMaxBlock samples leaves the unit passing its input unchanged (logged once per init).
// Blocks longer than kEchoMaxBlock samples per channel run in pieces; channel counts other than
// 1 and 2 pass the input unchanged. The LFO phase is kept in [0, 2 pi) after every block.
//
// Threads: one owner thread; no allocation. The record is large (about 175 KB): keep it inside
// a heap owner.

#include <cstdint>

#include "libSpeechEngine/dsp/ModeEffect.h"

namespace VELM_AACLIB_SDK {

constexpr int kEchoHistory = 14496;
constexpr int kEchoMaxBlock = 1056;

struct EchoUnit {
  ModeEffectState lfo;
  std::int16_t inHistory[2][kEchoHistory] = {};
  float outHistory[2][kEchoHistory] = {};
  // Derived by EchoInit.
  std::int32_t delaySamples = 0;
  std::int32_t passThrough = 0;  // 1 when the line does not fit the histories
  // Set by the owner before EchoInit.
  std::int32_t channels = 1;
  std::int32_t rate = 48000;
  float wet = 0.0f;
  float feedback = 0.0f;
  float dry = 1.0f;
  float delayMs = 0.0f;
  float depthMs = 0.0f;
  float lfoHz = 0.0f;
};

// Derives the delay, the LFO step and its amplitude (the depth in samples); keeps the phase and
// the histories.
void EchoInit(EchoUnit* echo);
// n interleaved samples; out may equal in.
void EchoProcess(EchoUnit* echo, const std::int16_t* in, int n, std::int16_t* out);
// table[i] = (int)(sin(phase) amplitude + base) after advancing the phase by one step per entry;
// the phase is then brought back into [0, 2 pi).
void LfoDelayTable(float base, ModeEffectState* lfo, std::int32_t* table, int count);
// The histories hold the kEchoHistory samples before the block, newest last; afterwards they
// have moved on by the block. 1 <= d <= kEchoHistory.
void EchoPlainBlock(std::int16_t* out, const std::int16_t* in, int count, float* outHistory,
                    std::int16_t* inHistory, int d, float wet, float feedback);
// Histories as for EchoPlainBlock; delays are clamped to 1 .. h, h <= kEchoHistory.
void EchoModulatedBlock(std::int16_t* out, const std::int16_t* in, int count, float* outHistory,
                        std::int16_t* inHistory, const std::int32_t* table, int h, float wet,
                        float feedback, float dry);

}  // namespace VELM_AACLIB_SDK
