#pragma once
// Building blocks of the capture-side automatic gain control: the weighting core (A-weighting
// filter, level window, noise generator and target amplitude), the compression curve written
// into the limiter context that applies the gain, and the held peak level.
//
// Levels are dB relative to 16-bit full scale. Threads: one owner processing thread; no
// allocation (the core embeds its filter: keep it on the heap or inside its owner).

#include <cstdint>

#include "libSpeechEngine/dsp/BandFilter.h"
#include "libSpeechEngine/dsp/LevelMeter.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "libSpeechEngine/dsp/ModeEffect.h"

namespace VELM_AACLIB_SDK {

// Flag bits of the owner's settings that select the curve.
constexpr std::int32_t kAgcFlagFourKnees = 4;
constexpr std::int32_t kAgcFlagSingleKnee = 8;
constexpr std::int32_t kAgcFlagAltKnee = 0x100;
// Width code that shifts the four-knee curve's target range down by 20 dB.
constexpr std::int32_t kAgcWideRange = 1024;

constexpr int kAgcPeakHoldWindow = 210;
constexpr float kAgcMaxTimeConstantMs = 300.0f;

struct AgcWeightingCore {
  BandFilter aWeighting;        // A-weighting, three cascaded sections
  std::int32_t windowLength = 0;  // samples (both channels) in one time constant
  LevelMeter meter;
  ModeEffectState generator;
  std::int32_t sampleRate = 16000;
  std::int32_t channels = 1;
  float timeConstantMs = 260.0f;  // capped at 300 by AgcSetConstants
  float targetDb = -45.0f;
  float targetAmplitude = 0.0f;   // 10^(target/20) x 32768
};

// Caps the time constant, sizes the level window, sets up the meter (fall time 300 ms), resets
// the generator and applies its mode, designs the A-weighting filter for the rate and derives
// the target amplitude.
void AgcSetConstants(AgcWeightingCore* core);

// The A-weighting filter for `sampleRate` as three second-order sections and a final gain in the
// filter stage's section layout (mode 1), unity at 1 kHz. Cascaded sections rather than one sixth-order direct
// form: in single precision the direct form's poles near z = 1 move enough to lose 3 dB at 100 Hz.
void AgcAWeightingSections(int sampleRate, float b[19], float a[19]);

// Writes the knees, low slope and ceiling for the settings and rebuilds the limiter segments.
// mode 0: the flag-selected curve; 1: unity up to the level, then flat at 0 dB; 2: unity up to
// max(-40, level) + 4 with a slightly lowered ceiling.
void AgcBuildCurve(LimiterContext* context, std::int32_t flags, std::int32_t mode,
                   std::int32_t variant, std::int32_t widthCode, float level);

// Peak hold over windows of 210 levels: a higher level is taken at once and restarts the window;
// a full window sets the hold to its maximum (at least -100).
void AgcPeakHold(float* hold, std::int32_t* index, float* values, float level);

// The gain-stepping members the presets set (their roles are the decision network's).
struct AgcPresetMembers {
  std::int32_t member1 = 400;
  float member2 = 0.4f;
  std::int32_t member3 = 65;
  std::int32_t member4 = 4;
  std::int32_t member5 = 4;
  float member6 = 0.0f;
  float member7 = 0.0f;
};
// The rule word (bits 0x2, 0x4, 0x8, 0x10) and the two level ranges of the gain decisions.
struct AgcDecisionState {
  std::int16_t mode = 0;
  float firstLow = 0.0f, firstHigh = 1.0f;
  float secondLow = 0.0f, secondHigh = 1.0f;
};

// Presets for a level in 0..1 (>= 0.6, 0.3..0.6, below 0.3; the last keeps members 6 and 7).
void AgcPreset(AgcPresetMembers* state, float level);
// The next gain factor for levels x and y and the current gain, below 32000 Hz and at 32000 Hz
// and above. A current gain of exactly 1.0 answers 1.0.
float AgcGainDecision(const AgcDecisionState* state, float x, float y, float gain);
float AgcGainDecisionWide(const AgcDecisionState* state, float x, float y, float gain);

// All-pole fit of `order` (at most 20) by the Burg recursion: a[0] = 1 and a[1..order] the
// prediction-error filter, so that x[n] + sum a[k] x[n - k] is white. Returns the prediction
// error power per sample; 0 with a = (1, 0, ...) when n <= order or the block is silent.
double AgcBurgFit(const std::int16_t* x, int n, int order, double* a);

}  // namespace VELM_AACLIB_SDK
