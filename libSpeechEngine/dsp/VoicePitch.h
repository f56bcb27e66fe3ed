#pragma once
// The pitch part of the voice changer: a bank of four time-stretch/pitch-shift instances (the
// SoundTouch library, float samples in -1..1) that every frame of a pitch type passes, and the
// per-frame controllers that move pitch or tempo: the pitch tracker (estimates the speaker's
// period at 8000 Hz and steers the shift toward a target register by one of its mode curves),
// the random drawl (a voiced frame starts, with probability 0.1, seven frames slowed by 27 %,
// then at least twelve frames pass before the next) and the stepped melody.
//
// A pure pitch shift returns exactly one frame per call through the bank's re-blocking FIFO,
// with silence while the shifter's latency fills it. A tempo or rate change makes the output
// longer or shorter than the input; the stage then writes at most `capacity` samples and leaves
// the rest inside the instances for the next call.
//
// An instance is ready once configured with 1 or 2 channels and a positive rate; before that
// (or after a refused configuration) frames pass unchanged.
//
// Threads: one owner thread (the capture thread under the voice-change lock). Everything is
// allocated at construction; nothing per frame.

#include <cstdint>
#include <memory>

#include "libSpeechEngine/PcmBuffers.h"
#include "libSpeechEngine/dsp/FrameEnergy.h"
#include "libSpeechEngine/dsp/ModeEffect.h"
#include "libSpeechEngine/dsp/Resampler.h"

namespace soundtouch {
class SoundTouch;
}

namespace VELM_AACLIB_SDK {

// Samples the pitch stage may write per call: sixteen 20-ms frames of 48000-Hz stereo.
constexpr int kPitchStageCapacity = 16 * 1920;

struct PitchShifterBank {
  PitchShifterBank();
  ~PitchShifterBank();
  PitchShifterBank(const PitchShifterBank&) = delete;
  PitchShifterBank& operator=(const PitchShifterBank&) = delete;

  std::unique_ptr<soundtouch::SoundTouch> instances[4];
  float semitones = 0.0f;
  float tempoPercent = 0.0f;
  float ratePercent = 0.0f;
  std::int32_t settingsOn = 0;
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  std::int32_t cascade = 1;
  bool ready = false;
  PcmFifo fifo;
  std::unique_ptr<float[]> work;  // kPitchStageCapacity floats
};

// exp(semitones / 12 x ln 2) in single precision.
float PitchFactor(float semitones);
// Applies rate, channels, tempo, pitch, rate factor and the fixed settings to all four
// instances, emptying what they buffered (a format change makes it meaningless) and the FIFO.
void PitchShifterConfigure(PitchShifterBank* bank);
// Instance 0's pitch (the tracker, the melody); the others keep theirs.
void PitchShifterSetPitch(PitchShifterBank* bank, float semitones);
// Tempo of all four instances (the drawl).
void PitchShifterSetTempo(PitchShifterBank* bank, float tempoPercent);
// n interleaved samples of data through the bank into out (capacity samples; at least n). out
// may equal data.
void VoiceChangePitchStage(PitchShifterBank* bank, const std::int16_t* data, int n,
                           std::int16_t* out, int capacity, int* produced);

struct PitchTracker {
  Resampler resampler;  // frame rate -> 8000 Hz, mono
  FrameEnergyState analyser;
  std::int16_t recent[kFrameEnergyFrame] = {};  // the last 160 samples at 8000 Hz
  std::int32_t period[6] = {};
  std::int32_t lookAhead = 1, lookBack = 1, window = 2, runNeeded = 3;
  std::int32_t p1 = 10, p2 = 10, p3 = 10, p4 = 11;
  std::int32_t jumpFlag = 0;
  std::int32_t valid[50] = {};
  std::int32_t sum = 0;
  std::int32_t run = 0;
  float meanPeriod = 0.0f;
  float smooth1 = 0.0f, smooth2 = 0.0f, smooth3 = 0.0f, smooth4 = 0.0f, smooth5 = 0.0f,
        smooth6 = 0.0f;
  std::int32_t hold = 0, hold2 = 0;
  std::int32_t mode = 0;
};

// The decision window and jump limits of the tracker's mode; other modes keep them.
void PitchTrackerSetMode(PitchTracker* tracker);
// Analyser thresholds and filters and the resampler to 8000 Hz for `rate`; the windows, holds
// and smoothed values carry on.
void PitchTrackerConfigure(PitchTracker* tracker, int rate);
// The pitch period of the frame's mono or left channel (0: quiet or not periodic).
int PitchTrackerAnalyse(PitchTracker* tracker, const std::int16_t* data, int n, int channels);
// One tracker decision from period p; the shift of the mode's curve (without offset).
float PitchTrackerDecide(PitchTracker* tracker, int p);
// Analyse, decide, add the offset and move instance 0 when the shift changed.
void PitchTrackerStep(PitchTracker* tracker, PitchShifterBank* bank, const std::int16_t* data,
                      int n, int channels, float offset);

struct PitchDrawl {
  ModeEffectState noise;
  std::int32_t counter = 0;
};
// Uniform noise of amplitude 5000, one channel; counter 0.
void PitchDrawlInit(PitchDrawl* drawl);
void PitchDrawlStep(PitchDrawl* drawl, PitchTracker* tracker, PitchShifterBank* bank,
                    const std::int16_t* data, int n, int channels);

struct PitchMelody {
  float slope[8] = {};
  std::int32_t row = 0;
  std::int32_t position = 0;
};
void PitchMelodyInit(PitchMelody* melody);
// The next shift of the table (semitones); moves instance 0 when it changed.
float PitchMelodyStep(PitchMelody* melody, PitchShifterBank* bank);

}  // namespace VELM_AACLIB_SDK
