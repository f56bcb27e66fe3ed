#pragma once
// The voice changer: alters the local speaker's voice on the capture thread, frame by frame and
// in place, before it is encoded. Every frame passes noise suppression (whenever a type word is
// set), the pitch stage of the pitch word (fixed shifts and tempo changes, a register-following
// shift, a random drawl, a stepped melody) and the effect chain of the effect word (reverberator
// R, echo or modulated delay E, ring modulator M, formant shifters F, speech gate G).
//
// Frames: 16-bit interleaved PCM, 1 or 2 channels, 10 or 20 ms, rates up to 48000 Hz. A call
// writes exactly one frame back: the pitch stage's output is re-blocked through a FIFO, so a
// call hands on one block of it, or silence while the FIFO fills; what a tempo change produces
// beyond that waits in the FIFO (at most kPcmFifoLength samples; beyond it samples are dropped,
// logged once per overflow). A block the speech gate holds back is written as silence.
//
// Pitch words: bits 29 and 30 equal -> the word is the pitch type; otherwise a packed custom
// setting: bits 30 and 29 take bit 31's value, the low 16 bits (signed) are the pitch offset in
// tenths of a semitone, the word shifted right by 16 (arithmetic) the tempo in percent, and the
// type is 1111 when bit 30 was set, else 0.
//
// Threads: `CVoiceChanger` is shared; its lock guards the switch, the words, the format and the
// state. The state runs on the capture thread under that lock and allocates nothing per frame.

#include <cstdint>
#include <memory>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/PcmBuffers.h"
#include "libSpeechEngine/dsp/EchoUnit.h"
#include "libSpeechEngine/dsp/FftFrameProc.h"
#include "libSpeechEngine/dsp/FormantShifter.h"
#include "libSpeechEngine/dsp/ModeEffect.h"
#include "libSpeechEngine/dsp/Resampler.h"
#include "libSpeechEngine/dsp/Reverberator.h"
#include "libSpeechEngine/dsp/SpeechLevel.h"
#include "libSpeechEngine/dsp/VoicePitch.h"

namespace VELM_AACLIB_SDK {

// The largest frame: 20 ms of 48000-Hz stereo.
constexpr int kVoiceChangeMaxFrame = 1920;

struct PitchWordFields {
  std::int32_t type = -1;
  float offset = 0.0f;  // semitones
  float tempo = 0.0f;   // percent
};
PitchWordFields DecodePitchWord(std::int32_t word);

struct VoiceChangeState {
  virtual ~VoiceChangeState() = default;

  std::int32_t channels = 2;
  std::int32_t rate = 48000;
  std::int32_t rawPitchWord = -1;
  std::int32_t effectWord = -1;
  std::int32_t pitchType = -1;
  float customOffset = 0.0f;
  float customTempo = 0.0f;
  // Noise suppression, one processor per channel, at nsRate (the frame's rate, or 32000 through
  // the two resamplers).
  FftFrameProc ns[2];
  std::int32_t nsFrameMs = 0;
  std::int32_t nsRate = 48000;
  std::int32_t nsInitRate = 0;
  Resampler nsWayIn, nsWayBack;
  // Pitch.
  PitchShifterBank bank;
  PitchTracker tracker;
  PitchDrawl drawl;
  PitchMelody melody;
  // Effects.
  Reverberator reverb;
  EchoUnit echo;
  ModeEffectState ring;
  FormantShifter formant[2];
  SpeechLevelBlockState gate;
  PcmFifo fifo;
  bool fifoOverflowing = false;
  // Work blocks of one call.
  std::int16_t pitchOut[kPitchStageCapacity] = {};
  std::int16_t nsWork[4096] = {};
  std::int16_t nsBack[4096] = {};
  std::int16_t nsLeft[2048] = {}, nsRight[2048] = {};
  std::int16_t block[kVoiceChangeMaxFrame] = {};
  std::int16_t stageA[kVoiceChangeMaxFrame] = {}, stageB[kVoiceChangeMaxFrame] = {};
};

// Derives every stage for the format and the words (the tracker's windows carry on).
void VoiceChangeReconfigure(VoiceChangeState* state, int rate, int channels, std::int32_t pitchWord,
                            std::int32_t effectWord);
// One frame of n interleaved samples at the configured format, in place.
void VoiceChangeProcess(VoiceChangeState* state, std::int16_t* data, int n);

// The voice-change settings of the data observer and its changer.
class CVoiceChanger {
 public:
  CVoiceChanger();
  ~CVoiceChanger();

  // The frame handler: data (byteLength bytes) in the given format, changed in place while the
  // switch is on and a word is set.
  void VoiceChangeFunc(void* data, int byteLength, int rate, int channels, int bits);
  // Switches voice change on or off with the two words; allocates the state when needed and
  // makes the next frame reconfigure it. 0, or -1 when the state cannot be allocated.
  int SetVoiceChange(bool on, std::int32_t pitchWord, std::int32_t effectWord);
  bool IsOn();
  // The pump's stop: switches off and frees the state (when on with a state).
  void Stop();

  bool HasStateForTesting();
  // Frees the state and leaves the switch as it is (the state a failed allocation leaves).
  void DropStateForTesting();
  VoiceChangeState* StateForTesting() { return m_state.get(); }

 private:
  CSysLock m_lock;
  bool m_on = false;
  std::int32_t m_lastRate = 48000, m_lastChannels = 2, m_lastBits = 16;
  std::unique_ptr<VoiceChangeState> m_state;
  std::int32_t m_pitchWord = -1;
  std::int32_t m_effectWord = -1;
  bool m_reconfigure = false;
};

}  // namespace VELM_AACLIB_SDK
