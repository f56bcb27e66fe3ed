#pragma once
// Records the video sessions' capture-point times for the media engine's fluency evaluation
// (the encoders' points, the decode sessions' 0x5000 + stream and 0x6000 + stream points).
// Implemented by the media engine; called from the encode and decode threads.

#include <cstdint>

class IVidFluEvaTimeRecorder {
 public:
  // False when the tick could not be recorded.
  virtual bool SetVidFluEvaTime(int capturePoint, uint32_t tick) = 0;

 protected:
  ~IVidFluEvaTimeRecorder() = default;
};
