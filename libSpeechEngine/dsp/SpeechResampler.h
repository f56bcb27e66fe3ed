#pragma once
// A rational sample-rate converter for 16-bit mono speech: windowed-sinc interpolation between
// any two of 8000, 16000, 24000, 32000, 44100, 48000 and 96000 Hz (any pair whose polyphase
// table fits). Equal rates copy the input with no delay; other pairs delay by 16 input samples.
// A call of n input samples gives n x out / in samples when that is whole (any 10-ms piece of
// these rates), otherwise one more or less as the fractional position carries over. Blocks are processed in chunks of at most 1920 input samples.
// Threads: a state belongs to one processing thread; no allocation (the state embeds its table:
// about 60 KB, keep it on the heap or inside its owner).

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kSpeechResamplerHalfTaps = 16;
constexpr int kSpeechResamplerMaxPhases = 480;
constexpr int kSpeechResamplerChunk = 1920;

struct SpeechResampler {
  std::int32_t rateIn = 0;
  std::int32_t rateOut = 0;
  std::int32_t gcd = 1;
  std::int32_t phases = 0;     // rateOut / gcd
  std::int32_t stepWhole = 0;  // rateIn / rateOut, whole input samples per output
  std::int32_t stepFrac = 0;   // (rateIn % rateOut) / gcd, in phase units
  std::int32_t phase = 0;      // fractional position of the next output, in phase units
  std::int32_t pos = kSpeechResamplerHalfTaps;  // history index of the next output
  float history[2 * kSpeechResamplerHalfTaps + kSpeechResamplerChunk] = {};
  float table[kSpeechResamplerMaxPhases][2 * kSpeechResamplerHalfTaps] = {};
};

// 0, or -1 for a missing state or an unsupported pair (the state then copies nothing).
int SpeechResamplerInit(SpeechResampler* s, int rateIn, int rateOut);
// Writes the samples whose time falls inside this block to out (`out` must not overlap `in`;
// room for ceil(count x rateOut / rateIn)). Returns that number (0 for a missing argument or an uninitialised state).
int SpeechResamplerProcess(SpeechResampler* s, std::int16_t* out, const std::int16_t* in, int count);
// Clears the history and position; keeps the rates and the table.
void SpeechResamplerClear(SpeechResampler* s);

}  // namespace VELM_AACLIB_SDK
