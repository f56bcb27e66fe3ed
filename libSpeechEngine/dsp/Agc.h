#pragma once
// Building blocks of the capture-side automatic gain control: the weighting core (A-weighting
// filter, level window, noise generator and target amplitude), the compression curve written
// into the limiter context that applies the gain, and the held peak level.
//
// Levels are dB relative to 16-bit full scale. Threads: one owner processing thread; no
// allocation (the core embeds its filter: keep it on the heap or inside its owner).

#include <cstdint>

#include "libSpeechEngine/dsp/BandFilter.h"
#include "libSpeechEngine/dsp/FrameEnergy.h"
#include "libSpeechEngine/dsp/LevelMeter.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "libSpeechEngine/dsp/ModeEffect.h"
#include "libSpeechEngine/dsp/Resampler.h"
#include "libSpeechEngine/dsp/SpeechLevel.h"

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

// ---------------------------------------------------------------------------------------------
// The gain control itself.
//
// Per block AgcProcess measures the (already gained) input: falling-peak levels, the block level
// (mean of the two halves' means) and peak, two noise floors, the speech decision, the active
// speech level (A-weighted statistics) and the periodicity of the signal at 8000 Hz. From them
// the decision table (AgcDecide, Agc.cc) steps the gain that the owner applies to the next
// block (the gain word of the record, Q16 with 65535 = unity) and chooses the compression
// curve's target and mode; the block itself passes the curve through the limiter's gain stage.
// The gain rises only over periodic speech well above the floor, toward the target active
// level, at most `maxGainDb`; it falls at once when a peak comes near full scale.

// Flag bits beyond the curve's: alternative pre-gain, and the speech decision by the threshold
// update (any of 0x818).
constexpr std::int32_t kAgcFlagAltPreGain = 0x40;
constexpr std::int32_t kAgcFlagSpeechDecision = 0x818;
constexpr int kAgcNoiseRing = 105600;
constexpr int kAgcNoiseModelOrder = 20;
constexpr int kAgcPeriodicityBlocks = 25;

// What the owner hands in per call. gainMode 0 holds the gain (measure and curve only); a
// negative mode adapts it, |gainMode| / 5 scaling the rise and fall steps. levelDb moves the
// target active level; factor is the user's pre-gain (1 for none).
struct AgcSettings {
  std::int32_t gainMode = -5;
  float levelDb = 0.0f;
  float factor = 1.0f;
};

// The gain record exchanged with the owner: the gain word in and out, and what the block showed.
struct AgcGainRecord {
  std::uint32_t gainWord = 65535;  // Q16, 65535 = unity
  std::int32_t mode = 0;           // the curve mode in use
  std::int32_t speech = 0;
  float levelDb = -150.0f;   // block level
  float peakDb = -140.0f;    // block peak
  float floorDb = -90.0f;    // noise floor of the block levels
  float activeDb = -150.0f;  // active speech level (input-referred, dB)
  // The speech levels before and after the gain (dB; -150 until known), kept by the node
  // that drives the gain control.
  float inLevel = -150.0f;
  float outLevel = -150.0f;
};

struct AgcState {
  // Set by the owner before AgcInit.
  std::int32_t channels = 1;
  std::int32_t sampleRate = 16000;
  std::int32_t scene = 0;
  std::int32_t flags = kAgcFlagFourKnees | 0x800;
  std::int32_t variant = 1;
  std::int32_t widthCode = 0;
  float maxGainDb = 18.0f;  // A, capped at 36
  float minGainDb = 0.0f;   // B, raised to at least 0
  float targetActiveDb = -26.0f;  // input-referred active level the gain aims for (peak meter)

  // Derived by AgcInit.
  std::int32_t sceneCode = 0;
  float gainLow = 1.0f, gainHigh = 1.0f;

  // Control.
  float gainDb = 0.0f;
  std::int32_t speech = 0, hangover = 0, speechRun = 0, quietRun = 0;
  std::int32_t thresholdState = 0, thresholdHang = 0;
  float inputLevelDb = -150.0f;  // slow input-referred speech level
  float curveTargetDb = -45.0f;
  std::int32_t curveMode = 0;
  std::int32_t blocks = 0;

  LimiterContext limiter;  // its meter measures the blocks (fall time 300 ms)
  AgcWeightingCore core;
  SpeechLevelRecord speechLevel;
  Resampler narrow;  // to 8000 Hz for the pitch analysis
  FrameEnergyState pitch;
  std::int16_t narrowFifo[2 * kLimiterMaxBlock] = {};
  std::int32_t narrowCount = 0;
  std::int32_t lags[6] = {};
  std::int32_t lagIndex = 0;
  std::int32_t periodicity[kAgcPeriodicityBlocks] = {};  // confidence x 10000
  std::int32_t periodicityIndex = 0;
  std::int32_t periodicitySum = 0;

  float floor = -90.0f, peakFloor = -95.0f;
  std::int32_t floorIndex = 0, peakFloorIndex = 0;
  float floorValues[120] = {};
  float peakFloorValues[100] = {};
  float peakHold = -150.0f;
  std::int32_t peakHoldIndex = 0;
  float peakHoldValues[kAgcPeakHoldWindow] = {};

  // Noise model: the last non-speech samples and the fitted all-pole shaping of the generator.
  std::int16_t noiseRing[kAgcNoiseRing] = {};
  std::int32_t noiseWrite = 0, noiseStored = 0;
  std::int32_t nonSpeechBlocks = 0;
  std::int32_t samplesSinceModel = 0;
  float modelNum[1] = {1.0f};
  float modelDen[kAgcNoiseModelOrder + 1] = {};
  std::int32_t modelFitted = 0;
};

// Target -45 dB, time constant 260 ms and the weighting core; the analysis converter, the
// pitch analysis, the scene code and gain bounds, the first curve, the limiter's meter and the
// speech-level statistics. Then AgcReset.
void AgcInit(AgcState* state);
// Running state to its start: counters 0, floors -90, -95 and -150 dB, gain unity, filters,
// converter and generator cleared (seed 13579).
void AgcReset(AgcState* state);
// The level trackers alone (floors, peak hold, input level, periodicity).
void AgcLevelReset(AgcState* state);
// One block of `count` samples (interleaved in stereo, at most 2112): out receives count
// samples; the record's gain word is read and the next one written.
void AgcProcess(AgcState* state, const std::int16_t* in, int count, std::int16_t* out,
                const AgcSettings* settings, AgcGainRecord* report);
// Fits the order-20 all-pole model to the newest non-speech samples and shapes the generator's
// noise (mode 10) with it. AgcProcess calls it after 50 non-speech blocks, at most once a second.
void AgcNoiseModelUpdate(AgcState* state);

}  // namespace VELM_AACLIB_SDK
