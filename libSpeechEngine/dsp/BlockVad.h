#pragma once
// Block voice-activity detection: 10-, 20- or 30-ms blocks at 8000, 16000 or 32000 Hz, judged
// at 8000 Hz (16000 and 32000 Hz are first halved, and halved again, by two half-band filters)
// by the voice detector of the webrtc-audio-processing package on 10-ms frames; a block is
// speech when any of its 10-ms frames is.
//
// The state is valid once `BlockVadInit` stored its check value (42); a block on a state that is
// not initialised, or of another length, counts as speech.
// Threads: one owner thread per state.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr std::int32_t kBlockVadInitCheck = 42;
constexpr int kBlockVadHalfTaps = 15;

struct BlockVadHalfFilter {
  std::int16_t history[kBlockVadHalfTaps - 1] = {};
};

struct BlockVadState {
  std::int32_t initCheck = 0;
  BlockVadHalfFilter from32000;  // 32000 → 16000 Hz
  BlockVadHalfFilter from16000;  // 16000 → 8000 Hz
  void* detector = nullptr;      // the package's processing module, owned
};

// 0, or -1 when the detector cannot be made.
int BlockVadInit(BlockVadState* state);
void BlockVadFree(BlockVadState* state);
// 1 speech, 0 not; -1 for a null state or samples.
int BlockVadProcess(BlockVadState* state, int sampleRate, const std::int16_t* samples, int count);

}  // namespace VELM_AACLIB_SDK
